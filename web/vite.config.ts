import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';

const pages = resolve(__dirname, 'pages');

// One HTML entry per page; the desktop host embeds web/out and the service serves it.
export default defineConfig({
  root: pages,
  base: '/',
  publicDir: false,
  plugins: [react()],
  build: {
    outDir: resolve(__dirname, 'out'),
    emptyOutDir: true,
    target: 'es2022',
    // Inline assets would become data: URLs, which the content security policy refuses.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        index: resolve(pages, 'index.html'),
        join: resolve(pages, 'join.html'),
        reset: resolve(pages, 'reset.html'),
        send: resolve(pages, 'send.html'),
        s: resolve(pages, 's.html'),
        404: resolve(pages, '404.html'),
      },
    },
  },
});
