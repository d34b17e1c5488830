// Time from navigation to an interactive send page (the form rendered, its handlers attached
// and the secret field focused), measured inside Chromium against the real service.
// Goal: within 300 ms. Each run uses a fresh browser profile, so nothing comes from a cache.
//
// Wall time depends heavily on what else the machine is doing, so a few more loads are traced
// to read the CPU time the page's main thread spent until then (thread time, which does not
// grow while the thread waits for a core): the figure to compare builds on a busy machine.
import { rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { startE2E, type E2E } from '../tests/e2e/lib/harness';
import { rendererCpu, takeTrace } from './trace';

const RUNS = Number(process.env.SEND_BENCH_RUNS ?? 15);
const TRACED_RUNS = Number(process.env.SEND_BENCH_TRACED_RUNS ?? 5);
const MARK = 'send-interactive';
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

function summary(figures: number[]): string {
  const sorted = [...figures].sort((a, b) => a - b);
  return `median ${percentile(sorted, 50).toFixed(0)} ms, p90 ${percentile(sorted, 90).toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted[sorted.length - 1].toFixed(0)} ms`;
}

/** A fresh profile whose page records when the secret field first takes focus. */
async function freshPage(): Promise<{ context: BrowserContext; page: Page }> {
  const context = await e2e.newContext();
  const page = await context.newPage();
  // React focuses the field on commit, after its event handlers are attached.
  await page.addInitScript((mark: string) => {
    document.addEventListener(
      'focusin',
      (e) => {
        const w = window as unknown as { __interactiveAt?: number };
        if ((e.target as Element).tagName === 'TEXTAREA' && w.__interactiveAt === undefined) {
          w.__interactiveAt = performance.now();
          performance.mark(mark);
        }
      },
      true,
    );
  }, MARK);
  return { context, page };
}

async function loadUntilInteractive(page: Page): Promise<number> {
  await page.goto(e2e.url('/send'));
  const at = await page.waitForFunction(
    () => (window as unknown as { __interactiveAt?: number }).__interactiveAt,
  );
  return (await at.jsonValue()) as number;
}

it('send page: navigation to interactive', async () => {
  const figures: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const { context, page } = await freshPage();
    figures.push(await loadUntilInteractive(page));
    await context.close();
  }

  const cpu: number[] = [];
  const traced: number[] = [];
  const tracePath = join(tmpdir(), `send-page-trace-${process.pid}.json`);
  for (let i = 0; i < TRACED_RUNS; i++) {
    const { context, page } = await freshPage();
    await e2e.browser.startTracing(page, {
      path: tracePath,
      categories: ['toplevel', 'blink.user_timing', 'loading'],
    });
    traced.push(await loadUntilInteractive(page));
    await e2e.browser.stopTracing();
    cpu.push(rendererCpu(takeTrace(tracePath), (url) => url.includes('/send'), MARK).main);
    await context.close();
  }
  rmSync(tracePath, { force: true });

  console.log(`send page interactive: ${summary(figures)} over ${RUNS} cold loads`);
  if (TRACED_RUNS > 0) {
    console.log(
      `main-thread CPU until interactive: ${summary(cpu)} over ${TRACED_RUNS} traced loads (their wall time: ${summary(traced)})`,
    );
  }
  expect(figures).toHaveLength(RUNS);
  expect(cpu.every((c) => c > 0)).toBe(true);
});
