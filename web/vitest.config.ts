import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    root: __dirname,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'out/**'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // Argon2id at 64 MiB per derivation: keep parallel workers to what two cores can carry.
    maxWorkers: 2,
  },
});
