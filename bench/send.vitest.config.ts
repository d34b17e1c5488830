import { resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const web = resolve(root, 'web');

// Send benchmarks: sealing speed in Node (benchmark mode) and the send page's time to
// interactive in Chromium (a measurement written as a test that prints its figures).
// A plain object: vitest is not resolvable from bench/, so defineConfig is not imported.
export default {
  root,
  resolve: {
    alias: {
      'playwright-core': resolve(web, 'node_modules/playwright-core'),
    },
  },
  test: {
    include: ['bench/send-page.perf.ts'],
    environment: 'node',
    testTimeout: 300_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    benchmark: {
      include: ['bench/send-seal.bench.ts'],
    },
  },
};
