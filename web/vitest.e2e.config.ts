import { defineConfig } from 'vitest/config';
import { resolve } from 'node:path';

const web = import.meta.dirname;

// Browser tests: real quillox-server serving web/out, driven through Debian's Chromium.
// They live outside web/, so bare imports are pointed at web/node_modules explicitly.
export default defineConfig({
  root: resolve(web, '..'),
  resolve: {
    alias: {
      'playwright-core': resolve(web, 'node_modules/playwright-core'),
      qrcode: resolve(web, 'node_modules/qrcode'),
    },
  },
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 180_000,
    hookTimeout: 120_000,
    // Each file starts its own service and browser; two at a time is what two cores carry.
    maxWorkers: 2,
    fileParallelism: true,
  },
});
