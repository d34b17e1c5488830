// Where the memory is, at rest, in the toolkit's floor and in `quillox`: PSS of the web process
// and of the host process from /proc/PID/smaps, summed by kind of mapping (the JavaScript
// engine's heap and JIT code are anonymous memory; libraries, fonts, ICU data and shared memory
// have names). Launches alternate, as in host-startup.mjs.
// Run inside a headless session: tests/desktop/session node bench/web-process-memory.mjs [runs]
// MEMORY_VARIANTS (JSON) compares several builds or environments of the app with the floor, e.g.
// {"before":{"bin":"/tmp/quillox-old"},"noJit":{"env":{"JSC_useJIT":"false"}}}; by default the
// one variant is build/quillox (or QUILLOX_BIN).
// MEMORY_FLOOR_PAGES=1 adds two pages in the floor's own host: React alone (bench/react-floor, a
// bare form) and the app's built pages (web/out, which then run as in a plain browser, without
// the host's bridge): what the framework, and the page, cost without the app's host.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, processTree, repoRoot } from '../tests/desktop/lib/harness.mjs';
import { buildWebkitFloor } from './webkit-floor.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 3));
const restMs = 5000;
const defaultBin = process.env.QUILLOX_BIN ?? join(repoRoot, 'build/quillox');
const variants = JSON.parse(process.env.MEMORY_VARIANTS ?? '{"quillox":{}}');

const pageSubjects = [];
const work = mkdtempSync(join(tmpdir(), 'quillox-memory-'));
const floorBinary = buildWebkitFloor(work);

if (process.env.MEMORY_FLOOR_PAGES === '1') {
  const vite = await import(createRequire(join(repoRoot, 'web/package.json')).resolve('vite'));
  const reactFloor = join(work, 'react-floor');
  await vite.build({
    root: join(repoRoot, 'bench/react-floor'),
    logLevel: 'warn',
    configFile: false,
    resolve: { alias: { react: join(repoRoot, 'web/node_modules/react'), 'react-dom': join(repoRoot, 'web/node_modules/react-dom') } },
    build: { outDir: reactFloor, emptyOutDir: true, target: 'es2022' },
  });
  pageSubjects.push(['floor + React alone', reactFloor], ['floor + the app\'s pages', join(repoRoot, 'web/out')]);
}

const APP_READY = "return document.readyState === 'complete' && typeof window.__QUILLOX_IPC__ === 'object'";
const subjects = { floor: { binary: floorBinary, ready: "return document.readyState === 'complete'", env: {} } };
for (const [name, root] of pageSubjects) {
  subjects[name] = { binary: floorBinary, ready: "return document.readyState === 'complete'", env: { FLOOR_ROOT: root } };
}
for (const [name, v] of Object.entries(variants)) {
  subjects[name] = { binary: v.bin ?? defaultBin, ready: APP_READY, env: v.env ?? {} };
}

// MEMORY_DETAIL=1 names each library and file instead of its kind.
const detail = process.env.MEMORY_DETAIL === '1';

function kindOf(name, perms) {
  if (detail && name.startsWith('/')) return name.replace(/^.*\//, '');
  if (name === '') return perms.includes('x') ? 'anonymous, executable (JIT code)' : 'anonymous (JS heap, malloc, buffers)';
  if (name === '[heap]') return '[heap] (malloc)';
  if (name.startsWith('[')) return name;
  if (name.includes('javascriptcoregtk')) return 'libjavascriptcoregtk';
  if (name.includes('webkit2gtk') || name.includes('libWPE')) return 'libwebkit2gtk';
  if (name.includes('libicudata')) return 'ICU data';
  if (/\/fonts?\//.test(name) || /\.(ttf|otf|ttc|pcf)/.test(name)) return 'font files';
  if (name.startsWith('/memfd:') || name.startsWith('/dev/shm') || name.includes('(deleted)')) return 'shared memory';
  if (/\.so(\.|$)/.test(name)) return 'other libraries';
  return 'other files';
}

function breakdown(pid) {
  const byKind = {};
  let kind = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const header = line.match(/^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (header) {
      kind = kindOf(header[2].trim(), header[1]);
      continue;
    }
    const pss = line.match(/^Pss:\s+(\d+) kB/);
    if (pss && kind) byKind[kind] = (byKind[kind] ?? 0) + Number(pss[1]) / 1024;
  }
  return byKind;
}

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

const results = Object.fromEntries(Object.keys(subjects).map((k) => [k, []]));
const trees = Object.fromEntries(Object.keys(subjects).map((k) => [k, []]));
const pssOf = (pid) => {
  try {
    return Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)[1]) / 1024;
  } catch {
    return 0;
  }
};
const hosts = Object.fromEntries(Object.keys(subjects).map((k) => [k, []]));

async function measure(name) {
  const { binary, ready, env } = subjects[name];
  const app = await launchApp({ binary, ready, env });
  try {
    await app.waitFor("return performance.getEntriesByName('first-contentful-paint').length > 0", 20000).catch(() => null);
    await new Promise((r) => setTimeout(r, restMs));
    const tree = await processTree(app.pid);
    trees[name].push(tree.reduce((sum, pid) => sum + pssOf(pid), 0));
    const web = tree.find((p) => comm(p) === 'WebKitWebProces');
    const byKind = web ? breakdown(web) : {};
    results[name].push(byKind);
    hosts[name].push(breakdown(app.pid));
  } finally {
    await app.quit();
  }
}

try {
  for (let i = 0; i < runs; i++) {
    const names = Object.keys(subjects);
    const order = names.map((_, k) => names[(i + k) % names.length]);
    for (const name of order) await measure(name);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const total = (list) => Number(median(list.map((b) => Object.values(b).reduce((x, y) => x + y, 0))).toFixed(1));
const kindsOf = (res) => {
  const kinds = [...new Set(Object.values(res).flat().flatMap((b) => Object.keys(b)))];
  return kinds.map((k) => ({
    kind: k,
    ...Object.fromEntries(Object.entries(res).map(([name, list]) =>
      [name, Number(median(list.map((b) => b[k] ?? 0)).toFixed(1))])),
  })).filter((row) => Object.keys(subjects).some((n) => row[n] >= 0.1))
    .sort((a, b) => Object.keys(variants).reduce((x, n) => x + b[n] - a[n], 0));
};
console.log(JSON.stringify({
  runsEach: runs,
  variants,
  treePssMb: Object.fromEntries(Object.entries(trees).map(([name, list]) => [name, Number(median(list).toFixed(1))])),
  treeRatioToFloor: Object.fromEntries(Object.entries(trees).map(([name, list]) =>
    [name, Number((median(list) / median(trees.floor)).toFixed(3))])),
  webProcessPssMb: Object.fromEntries(Object.entries(results).map(([name, list]) => [name, total(list)])),
  ratioToFloor: Object.fromEntries(Object.keys(variants).map((n) =>
    [n, Number((total(results[n]) / total(results.floor)).toFixed(2))])),
  webProcessByKind: kindsOf(results),
  hostPssMb: Object.fromEntries(Object.entries(hosts).map(([name, list]) => [name, total(list)])),
  hostByKind: kindsOf(hosts),
  loadAverage: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
}, null, 2));
