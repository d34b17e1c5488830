import { resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const web = resolve(root, 'web');

// Vault engine benchmarks. Node-side work runs in benchmark mode; the Chromium measurement of
// opening a 10,000-item account is a test that prints its figures.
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
    include: ['bench/vault-open.perf.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 900_000,
    fileParallelism: false,
    benchmark: {
      include: ['bench/vault.bench.ts'],
    },
  },
};
