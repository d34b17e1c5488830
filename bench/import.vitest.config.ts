import { resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const web = resolve(root, 'web');

// Import benchmarks: parsing in Chromium and uploading into the real service. They live
// outside web/, so bare imports are pointed at web/node_modules explicitly.
// A plain object: vitest is not resolvable from bench/, so defineConfig is not imported.
export default {
  root,
  resolve: {
    alias: {
      'playwright-core': resolve(web, 'node_modules/playwright-core'),
      fflate: resolve(web, 'node_modules/fflate'),
      vite: resolve(web, 'node_modules/vite'),
    },
  },
  test: {
    include: ['bench/import.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 600_000,
    fileParallelism: false,
  },
};
