// Desktop app: launch to first page painted, and memory at rest (PSS of host + WebKit processes).
// Run inside a headless session: tests/desktop/session node bench/host-startup.mjs [runs]
//
// Launch time = first contentful paint of the start page (performance.timeOrigin + the paint
// entry) minus the moment the kernel started the quillox process (/proc/PID/stat), so the
// WebDriver hand-shake used to read the figures is not counted.
import { readFileSync } from 'node:fs';
import { launchApp, processTree, pssKb } from '../tests/desktop/lib/harness.mjs';

const runs = Number(process.argv[2] ?? 7);
const restMs = 5000;
const ticksPerSecond = 100;

function processStartEpochMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const startTicks = Number(fields[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startTicks / ticksPerSecond) * 1000;
}

// CPU time (user + system) the app's processes have used so far: unlike wall time it hardly
// depends on what else the machine is doing.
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

const launches = [];
const memory = [];
for (let i = 0; i < runs; i++) {
  const app = await launchApp();
  try {
    const started = processStartEpochMs(app.pid);
    const page = await app.waitFor(`
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      const nav = performance.getEntriesByType('navigation')[0];
      return (paint || nav.loadEventEnd > 0) && {
        origin: performance.timeOrigin, paint: paint ? paint.startTime : null,
        load: nav.loadEventEnd };`);
    const cpu = cpuMs(await processTree(app.pid));
    const paintAt = page.origin + (page.paint ?? page.load);
    launches.push({
      firstPaint: paintAt - started,
      navigationStart: page.origin - started,
      byLoadEvent: page.paint === null,
      cpu,
    });
    if (i === 0 || i === runs - 1) {
      await new Promise((r) => setTimeout(r, restMs));
      const pids = await processTree(app.pid);
      memory.push({ pssMb: pssKb(pids) / 1024, processes: pids.length });
    }
  } finally {
    await app.quit();
  }
}

const fp = launches.map((l) => l.firstPaint);
console.log(
  JSON.stringify(
    {
      runs,
      firstPaintMs: { median: Math.round(median(fp)), min: Math.round(Math.min(...fp)), max: Math.round(Math.max(...fp)) },
      cpuAtFirstPaintMs: Math.round(median(launches.map((l) => l.cpu))),
      navigationStartMs: Math.round(median(launches.map((l) => l.navigationStart))),
      measuredBy: launches.some((l) => l.byLoadEvent) ? 'load event (no contentful paint)' : 'first-contentful-paint',
      memoryAtRest: memory.map((m) => ({ pssMb: Number(m.pssMb.toFixed(1)), processes: m.processes })),
      loadAverage: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
    },
    null,
    2,
  ),
);
