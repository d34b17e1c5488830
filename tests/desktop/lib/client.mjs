// Loads ./account.ts (the web client's modules, in TypeScript) into these plain Node tests: the
// web build's own bundler (rolldown, from web/node_modules) turns it into one ES module in a
// temporary folder, which is imported and then removed.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { repoRoot } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export async function loadAccountClient() {
  const requireFromWeb = createRequire(join(repoRoot, 'web/package.json'));
  const rolldownDir = dirname(requireFromWeb.resolve('rolldown/package.json'));
  const { rolldown } = await import(pathToFileURL(join(rolldownDir, 'dist/index.mjs')).href);
  const out = mkdtempSync(join(tmpdir(), 'quillox-account-client-'));
  try {
    const bundle = await rolldown({
      input: join(here, 'account.ts'),
      platform: 'node',
      logLevel: 'silent',
      resolve: { modules: [join(repoRoot, 'web/node_modules'), 'node_modules'] },
    });
    await bundle.write({ dir: out, format: 'esm', entryFileNames: 'account.mjs', codeSplitting: false });
    await bundle.close();
    return await import(pathToFileURL(join(out, 'account.mjs')).href);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}
