// Desktop app against the toolkit's floor: launch to first contentful paint, and memory at rest
// (PSS of the whole process tree: host, WebKit processes, the sandbox's helpers).
// Run inside a headless session: tests/desktop/session node bench/host-startup.mjs [runs]
//
// The floor (bench/webkit-floor.c: one 1160x760 window, one web view, a tiny page from a custom
// scheme, the app's sandbox and compositing settings) and `quillox` are launched alternately, the
// same way (through WebKitWebDriver), so that the machine's load falls on both alike.
//
// Launch time = the page's first contentful paint (performance.timeOrigin + the paint entry's
// start time) minus the moment the kernel started the process (/proc/PID/stat), so the WebDriver
// hand-shake used to read the figures is not counted. Only the paint entry counts: a launch whose
// entry never comes is reported as such, not replaced by the load event (which comes earlier).
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, processTree, pssKb, repoRoot } from '../tests/desktop/lib/harness.mjs';
import { buildWebkitFloor } from './webkit-floor.mjs';

const runs = Math.max(7, Number(process.argv[2] ?? 7));
const restMs = 5000;
const ticksPerSecond = 100;

function processStartEpochMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const startTicks = Number(fields[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startTicks / ticksPerSecond) * 1000;
}

// CPU time (user + system) the processes have used so far: unlike wall time it hardly depends on
// what else the machine is doing.
function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch {
      // ended meanwhile
    }
  }
  return (ticks * 1000) / ticksPerSecond;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const work = mkdtempSync(join(tmpdir(), 'quillox-floor-'));
const floorBinary = buildWebkitFloor(work);

const subjects = {
  floor: { binary: floorBinary, ready: "return document.readyState === 'complete'" },
  // The same floor without the web process sandbox: what the sandbox costs.
  floorNoSandbox: {
    binary: floorBinary, env: { FLOOR_SANDBOX: '0' }, ready: "return document.readyState === 'complete'",
  },
  quillox: {
    binary: process.env.QUILLOX_BIN ?? join(repoRoot, 'build/quillox'),
    ready: "return document.readyState === 'complete' && typeof window.__QUILLOX_IPC__ === 'object'",
  },
};
// HOST_BENCH_BEFORE names an earlier build of the app to launch in the same rounds (what a
// change did); HOST_BENCH_SANDBOX=0 leaves out the floor without sandbox (a shorter run).
if (process.env.HOST_BENCH_BEFORE) subjects.before = { ...subjects.quillox, binary: process.env.HOST_BENCH_BEFORE };
if (process.env.HOST_BENCH_SANDBOX === '0') delete subjects.floorNoSandbox;
const results = Object.fromEntries(Object.keys(subjects).map((k) => [k, []]));

const PAINT = `
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  return paint ? { origin: performance.timeOrigin, paint: paint.startTime } : null;`;

async function measure(name) {
  const { binary, ready, env = {} } = subjects[name];
  const app = await launchApp({ binary, ready, env });
  try {
    const started = processStartEpochMs(app.pid);
    let page = null;
    try {
      page = await app.waitFor(PAINT, 20000);
    } catch {
      // no contentful paint within the time: counted below
    }
    const cpu = cpuMs(await processTree(app.pid));
    await new Promise((r) => setTimeout(r, restMs));
    const pids = await processTree(app.pid);
    // Where the memory is: PSS by process name (host, WebKitNetworkProcess, WebKitWebProcess...).
    const byProcess = {};
    for (const pid of pids) {
      try {
        const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
        byProcess[comm] = (byProcess[comm] ?? 0) + pssKb([pid]) / 1024;
      } catch {
        // ended meanwhile
      }
    }
    results[name].push({
      byProcess,
      firstPaint: page ? page.origin + page.paint - started : null,
      navigationStart: page ? page.origin - started : null,
      cpu,
      pssMb: pssKb(pids) / 1024,
      processes: pids.length,
    });
  } finally {
    await app.quit();
  }
}

try {
  for (let i = 0; i < runs; i++) {
    // Rotate which goes first in a round, so none always follows another's exit.
    const names = Object.keys(subjects);
    const order = names.map((_, k) => names[(i + k) % names.length]);
    for (const name of order) await measure(name);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const summary = (list) => {
  const fp = list.map((l) => l.firstPaint).filter((x) => x !== null);
  return {
    firstContentfulPaintMs: fp.length
      ? { median: Math.round(median(fp)), min: Math.round(Math.min(...fp)), max: Math.round(Math.max(...fp)) }
      : null,
    launchesWithoutPaint: list.length - fp.length,
    cpuAtFirstPaintMs: Math.round(median(list.map((l) => l.cpu))),
    navigationStartMs: Math.round(median(list.filter((l) => l.navigationStart !== null).map((l) => l.navigationStart))),
    pssAtRestMb: Number(median(list.map((l) => l.pssMb)).toFixed(1)),
    pssByProcessMb: Object.fromEntries(Object.keys(list[0]?.byProcess ?? {}).map((k) =>
      [k, Number(median(list.map((l) => l.byProcess[k] ?? 0)).toFixed(1))])),
    processes: median(list.map((l) => l.processes)),
  };
};
const floor = summary(results.floor);
const floorNoSandbox = results.floorNoSandbox ? summary(results.floorNoSandbox) : null;
const quillox = summary(results.quillox);
const before = results.before ? summary(results.before) : null;
const ratio = (a, b) => (a && b ? Number((a / b).toFixed(2)) : null);
console.log(
  JSON.stringify(
    {
      runsEach: runs,
      floor,
      floorNoSandbox,
      quillox,
      before,
      ratios: {
        firstContentfulPaint: ratio(quillox.firstContentfulPaintMs?.median, floor.firstContentfulPaintMs?.median),
        pssAtRest: ratio(quillox.pssAtRestMb, floor.pssAtRestMb),
        pssAboveFloorMb: Number((quillox.pssAtRestMb - floor.pssAtRestMb).toFixed(1)),
        beforePssAtRest: before ? ratio(before.pssAtRestMb, floor.pssAtRestMb) : null,
        sandboxPaintMs: floorNoSandbox
          ? (floor.firstContentfulPaintMs?.median ?? NaN) - (floorNoSandbox.firstContentfulPaintMs?.median ?? NaN) : null,
        sandboxPssMb: floorNoSandbox ? Number((floor.pssAtRestMb - floorNoSandbox.pssAtRestMb).toFixed(1)) : null,
      },
      loadAverage: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
    },
    null,
    2,
  ),
);
