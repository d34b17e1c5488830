import { resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const web = resolve(root, 'web');

// The main page in Chromium against the real service serving web/out (build it first).
// A plain object: vitest is not resolvable from bench/, so defineConfig is not imported.
export default {
  root,
  resolve: {
    alias: {
      'playwright-core': resolve(web, 'node_modules/playwright-core'),
      'libsodium-wrappers-sumo': resolve(web, 'node_modules/libsodium-wrappers-sumo'),
      vite: resolve(web, 'node_modules/vite'),
    },
  },
  test: {
    include: ['bench/main-page.perf.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 900_000,
    fileParallelism: false,
  },
};
