import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { basename, resolve } from 'node:path';

const here = import.meta.dirname;

const pages = resolve(here, 'pages');
// The one list of pages, which the desktop host and the service read too (pages.json).
const pageFiles = (
  JSON.parse(readFileSync(resolve(pages, 'pages.json'), 'utf8')) as { pages: { file: string }[] }
).pages.map((p) => p.file);

// One HTML entry per page; the desktop host embeds web/out and the service serves it.
export default defineConfig({
  root: pages,
  base: '/',
  publicDir: false,
  plugins: [react()],
  build: {
    outDir: resolve(here, 'out'),
    emptyOutDir: true,
    target: 'es2022',
    // Inline assets would become data: URLs, which the content security policy refuses.
    assetsInlineLimit: 0,
    // The crypto library (libsodium with Argon2id, compiled to WebAssembly) is one module of
    // about 540 kB that cannot be split; anything beyond it is worth a warning.
    chunkSizeWarningLimit: 700,
    rollupOptions: {
      input: Object.fromEntries(pageFiles.map((f) => [basename(f, '.html'), resolve(pages, f)])),
    },
  },
});
