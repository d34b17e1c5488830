// Desktop app with a large vault unlocked, against the toolkit's floor: PSS of the whole process
// tree at rest after the vault's list has shown, beside the floor (bench/webkit-floor.c)
// launched alternately in the same session. The first rows show before the rest of a large vault
// is opened, and the engine's garbage collector and the allocator give memory back on their own
// timers, so the tree is sampled at several moments; the last sample is the figure at rest.
// Run inside a headless session: tests/desktop/session node bench/host-unlocked.mjs [runs] [items]
// UNLOCKED_BEFORE=<another quillox binary> measures that build too, alternating with the others.
// "Unlock" is pressed UNLOCKED_TYPING_MS (1500) after the fields are filled, as a person would
// after typing a master password (the derivation's warm-up runs meanwhile; 0 presses at once).
// UNLOCKED_TIMELINE=1 adds, per launch, the service's requests and the page's marks from the press.
// Beside the PSS of the tree, its anonymous part (Pss_Anon: heaps, the page's memory) is given:
// unlike the pages of shared libraries, it does not change with what else runs on the machine.
// The account and its items are made once, before the launches, from Node through the web
// client's own modules (an import, as a user moving from another manager would).
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, processTree, pssKb } from '../tests/desktop/lib/harness.mjs';
import { buildWebkitFloor } from './webkit-floor.mjs';
import { loadAccountClient } from '../tests/desktop/lib/client.mjs';
import { SIGN_IN_FORM, clearSecrets, click, fill, heading, startService } from '../tests/desktop/lib/flows.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 3));
const items = Number(process.argv[3] ?? 10_000);
const sampleAtMs = (process.env.UNLOCKED_SAMPLES_MS ?? '5000,20000,40000').split(',').map(Number);
const PASSWORD = 'correct horse battery staple';
const typingMs = Number(process.env.UNLOCKED_TYPING_MS ?? 1500);

const work = mkdtempSync(join(tmpdir(), 'quillox-unlocked-'));
const floorBinary = buildWebkitFloor(work);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

const service = await startService();
const seedStart = Date.now();
const client = await loadAccountClient();
const account = await client.createAccount(service.url, `bench-${Date.now()}@example.com`, PASSWORD);
const imported = await client.importLogins(account, items);
const seedMs = Date.now() - seedStart;
await clearSecrets();

const before = process.env.UNLOCKED_BEFORE;
const results = { floor: [], quillox: [], ...(before ? { before: [] } : {}) };
const anonKb = (pids) => {
  let total = 0;
  for (const pid of pids) {
    try {
      total += Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss_Anon:\s+(\d+) kB/m)[1]);
    } catch {
      // process ended meanwhile
    }
  }
  return total;
};
const unlockMs = { quillox: [], before: [] };
const unlockInPageMs = { quillox: [], before: [] };
const timelines = { quillox: [], before: [] };

async function measure(name) {
  const app = name === 'floor'
    ? await launchApp({ binary: floorBinary, ready: "return document.readyState === 'complete'" })
    : await launchApp({ binary: name === 'before' ? before : undefined, env: { QUILLOX_SERVICE_URL: service.url } });
  try {
    if (name !== 'floor') {
      await app.waitFor(SIGN_IN_FORM, 60_000);
      await fill(app, 'Email', account.email);
      await fill(app, 'Secret Key', account.secretKey);
      await fill(app, 'Master password', PASSWORD);
      // Timed in the page too: from the press's own event to the task after the frame that first
      // holds a row, without WebDriver's round trips.
      await app.execute(`
        const w = window;
        document.addEventListener('click', () => { w.__unlockAt ??= performance.now(); }, { capture: true });
        new MutationObserver((_m, observer) => {
          if (w.__unlockAt === undefined || !document.querySelector('.item-row')) return;
          observer.disconnect();
          w.__rowSeen = performance.now();
          requestAnimationFrame(() => setTimeout(() => { w.__rowsAt = performance.now(); }, 0));
        }).observe(document.body, { childList: true, subtree: true });`);
      // A person takes seconds over a master password; the derivation's warm-up, started by the
      // first key press, has that long. WebDriver types in a moment.
      await new Promise((r) => setTimeout(r, typingMs));
      const t0 = Date.now();
      await click(app, 'Unlock');
      await heading(app, 'All Items');
      await app.waitFor('return document.querySelectorAll(".item-row").length > 0', 300_000);
      unlockMs[name].push(Date.now() - t0);
      const inPage = await app.waitFor('return window.__rowsAt === undefined ? null : window.__rowsAt - window.__unlockAt');
      unlockInPageMs[name].push(inPage);
      // Where the unlock's time went: each request of the service from the press on (start and
      // end; a cross-origin answer without timing consent gives no more), and the page's marks.
      const timeline = await app.execute(`
        const at = window.__unlockAt;
        const rel = (t) => Math.round(t - at);
        return [
          ...performance.getEntriesByType('resource').filter((e) => e.name.includes('/v1/') && e.startTime >= at - 1)
            .map((e) => [new URL(e.name).pathname, rel(e.startTime), rel(e.responseEnd)]),
          ['row', Math.round(window.__rowSeen - at)],
          ...performance.getEntriesByType('mark').filter((e) => e.startTime >= at - 1).map((e) => [e.name, rel(e.startTime)]),
        ];`);
      timelines[name].push(timeline);
    }
    const shown = Date.now();
    const samples = [];
    const anon = [];
    let byProcess = {};
    for (const at of sampleAtMs) {
      await new Promise((r) => setTimeout(r, Math.max(0, shown + at - Date.now())));
      const pids = await processTree(app.pid);
      byProcess = {};
      for (const pid of pids) byProcess[comm(pid)] = (byProcess[comm(pid)] ?? 0) + pssKb([pid]) / 1024;
      samples.push(pssKb(pids) / 1024);
      anon.push(anonKb(pids) / 1024);
    }
    results[name].push({ pssMb: samples[samples.length - 1], samples, anon, byProcess });
  } finally {
    if (name !== 'floor') await app.invoke('secure_clear').catch(() => undefined);
    await app.quit();
  }
}

try {
  for (let i = 0; i < runs; i++) {
    const names = Object.keys(results);
    for (const name of i % 2 ? names.reverse() : names) await measure(name);
  }
} finally {
  await service.dispose();
  rmSync(work, { recursive: true, force: true });
}

const summary = (list) => ({
  pssAtRestMb: Number(median(list.map((l) => l.pssMb)).toFixed(1)),
  samplesMb: Object.fromEntries(sampleAtMs.map((at, i) =>
    [`${at / 1000}s`, Number(median(list.map((l) => l.samples[i])).toFixed(1))])),
  anonSamplesMb: Object.fromEntries(sampleAtMs.map((at, i) =>
    [`${at / 1000}s`, Number(median(list.map((l) => l.anon[i])).toFixed(1))])),
  pssByProcessMb: Object.fromEntries(Object.keys(list[0]?.byProcess ?? {}).map((k) =>
    [k, Number(median(list.map((l) => l.byProcess[k] ?? 0)).toFixed(1))])),
});
const floor = summary(results.floor);
const quillox = summary(results.quillox);
console.log(JSON.stringify({
  runsEach: runs,
  items: imported,
  seedMs,
  floor,
  timelines: process.env.UNLOCKED_TIMELINE ? timelines : undefined,
  quilloxUnlocked: { ...quillox, unlockToListMs: Math.round(median(unlockMs.quillox)), unlockToRowsInPageMs: Math.round(median(unlockInPageMs.quillox)) },
  ...(before ? { beforeUnlocked: { ...summary(results.before), unlockToListMs: Math.round(median(unlockMs.before)), unlockToRowsInPageMs: Math.round(median(unlockInPageMs.before)) } } : {}),
  aboveFloorMb: Number((quillox.pssAtRestMb - floor.pssAtRestMb).toFixed(1)),
  goal: 'at most the floor + 120 MB',
  loadAverage: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
}, null, 2));
process.exit(0);
