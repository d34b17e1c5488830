// Time from navigation to an interactive send page (the form rendered, its handlers attached
// and the secret field focused), measured inside Chromium against the real service.
// Goal: within 300 ms. Each run uses a fresh browser profile, so nothing comes from a cache.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startE2E, type E2E } from '../tests/e2e/lib/harness';

const RUNS = Number(process.env.SEND_BENCH_RUNS ?? 15);
let e2e: E2E;

beforeAll(async () => {
  e2e = await startE2E();
});
afterAll(async () => {
  await e2e?.close();
});

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

it('send page: navigation to interactive', async () => {
  const figures: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const context = await e2e.newContext();
    const page = await context.newPage();
    // React focuses the field on commit, after its event handlers are attached.
    await page.addInitScript(() => {
      document.addEventListener(
        'focusin',
        (e) => {
          const w = window as unknown as { __interactiveAt?: number };
          if ((e.target as Element).tagName === 'TEXTAREA' && w.__interactiveAt === undefined) {
            w.__interactiveAt = performance.now();
          }
        },
        true,
      );
    });
    await page.goto(e2e.url('/send'));
    const at = await page.waitForFunction(
      () => (window as unknown as { __interactiveAt?: number }).__interactiveAt,
    );
    figures.push((await at.jsonValue()) as number);
    await context.close();
  }
  const sorted = [...figures].sort((a, b) => a - b);
  const line = `send page interactive: median ${percentile(sorted, 50).toFixed(0)} ms, p90 ${percentile(sorted, 90).toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted[sorted.length - 1].toFixed(0)} ms over ${RUNS} cold loads`;
  console.log(line);
  expect(figures).toHaveLength(RUNS);
});
