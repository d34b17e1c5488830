// The floor of the vault browser's search timing in the desktop host's engine: a bare WebKitGTK
// web view (bench/webkit-floor.c) with a search box and 30 rows of text, and no application
// at all. Keys are timed exactly as bench/items-page.perf.ts times them (a random moment of a
// frame, to the end of the first frame painted after the key), in two kinds:
// - blank keys: only the search box repaints (the items bench's reference);
// - row keys: each key also rewrites the 30 rows' texts, the least a list that changes under a
//   key must paint, without any script beyond that.
// Each run launches the floor twice, with the app's compositing rule (no compositing on software
// GL, which is what Xvfb offers) and with WebKit's own policy (FLOOR_COMPOSITING=1), alternating,
// so the two can be told apart under the same load.
//   tests/desktop/session node bench/webkit-input-floor.mjs     (FLOOR_RUNS, default 3)
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp } from '../tests/desktop/lib/harness.mjs';
import { buildWebkitFloor } from './webkit-floor.mjs';

const runs = Number(process.env.FLOOR_RUNS ?? 3);
const KEYS = 40;

const work = mkdtempSync(join(tmpdir(), 'quillox-input-floor-'));
const floorBinary = buildWebkitFloor(work);

const subjects = {
  'no compositing (the app\'s rule on software GL)': {},
  'compositing (WebKit\'s default policy, software GL)': { FLOOR_COMPOSITING: '1' },
};

// The page script: the same probes as the items bench.
const SCRIPT = `
  const done = arguments[arguments.length - 1];
  const [keys] = arguments;
  (async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const channel = new MessageChannel();
    let probed = null;
    channel.port1.onmessage = () => probed?.();
    const paintedProbe = () =>
      new Promise((r) => requestAnimationFrame(() => { probed = r; channel.port2.postMessage(0); }));
    document.body.innerHTML = '<input type="search" placeholder="Search this list" style="width:300px">' +
      '<div id="rows" style="position:relative;height:700px;width:340px;overflow:hidden"></div>';
    const box = document.getElementById('rows');
    const rows = [];
    for (let i = 0; i < 30; i++) {
      const row = document.createElement('div');
      row.style.cssText = 'position:absolute;left:0;right:0;height:52px;transform:translateY(' + i * 56 + 'px)';
      row.innerHTML = '<b>Site ' + i + '</b><br><small>user' + i + '@example.org</small>';
      box.append(row);
      rows.push(row);
    }
    const input = document.querySelector('input');
    let rowKeys = false;
    let n = 0;
    input.addEventListener('input', () => {
      if (!rowKeys) return;
      n++;
      for (let i = 0; i < rows.length; i++) {
        rows[i].firstChild.textContent = 'Site ' + (n * 31 + i);
        rows[i].lastChild.textContent = 'user' + (n * 31 + i) + '@example.org';
      }
    });
    const stamps = [];
    for (let i = 0; i < 31; i++) stamps.push(await frame());
    const gaps = stamps.slice(1).map((t, i) => t - stamps[i]).sort((a, b) => a - b);
    const period = gaps[gaps.length >> 1];
    const type = async (count) => {
      const times = [];
      input.focus();
      for (let i = 0; i < count; i++) {
        await frame();
        await sleep(Math.random() * period);
        const t0 = performance.now();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, input.value + (rowKeys ? 'a' : ' '));
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await paintedProbe();
        times.push(performance.now() - t0);
        await sleep(40);
      }
      return times;
    };
    const blank = [];
    const changed = [];
    // Blank and row keys by turns, ten at a time.
    for (let i = 0; i < keys; i += 10) {
      rowKeys = false;
      blank.push(...(await type(10)));
      rowKeys = true;
      changed.push(...(await type(10)));
    }
    return { period, gaps, blank, changed };
  })().then(done, (e) => done({ failed: String(e) }));`;

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const results = Object.fromEntries(Object.keys(subjects).map((k) => [k, { period: [], gaps: [], blank: [], changed: [] }]));
const load = loadavg()[0];
try {
  for (let i = 0; i < runs; i++) {
    const names = Object.keys(subjects);
    for (const name of i % 2 ? [...names].reverse() : names) {
      const app = await launchApp({
        binary: floorBinary,
        env: subjects[name],
        ready: "return document.readyState === 'complete'",
      });
      try {
        await app.request('POST', '/timeouts', { script: 120_000 });
        const out = await app.executeAsync(SCRIPT, KEYS);
        if (out.failed) throw new Error(out.failed);
        const r = results[name];
        r.period.push(out.period);
        r.gaps.push(...out.gaps);
        r.blank.push(...out.blank);
        r.changed.push(...out.changed);
      } finally {
        await app.quit();
      }
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
const f = (x) => `${x.toFixed(1)} ms`;
console.log(`bare WebKitGTK web view under Xvfb, ${runs} runs, load average ${load.toFixed(1)} at start:`);
for (const [name, r] of Object.entries(results)) {
  console.log(`  ${name}: frame period median ${f(pct(r.period, 0.5))} (idle frame gaps p95 ${f(pct(r.gaps, 0.95))})`);
  console.log(`    blank key to painted: median ${f(pct(r.blank, 0.5))}, p95 ${f(pct(r.blank, 0.95))} (${r.blank.length} keys)`);
  console.log(`    key rewriting 30 rows to painted: median ${f(pct(r.changed, 0.5))}, p95 ${f(pct(r.changed, 0.95))} (${r.changed.length} keys)`);
}
