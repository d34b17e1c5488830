import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { basename, dirname, resolve } from 'node:path';

const here = import.meta.dirname;

const pages = resolve(here, 'pages');
// The one list of pages, which the desktop host and the service read too (pages.json).
const pageFiles = (
  JSON.parse(readFileSync(resolve(pages, 'pages.json'), 'utf8')) as { pages: { file: string }[] }
).pages.map((p) => p.file);

// Each page's script sits beside its HTML under the same name.
const pageScripts = new Map(
  pageFiles.map((f) => [resolve(pages, `${basename(f, '.html')}.tsx`), basename(f, '.html')]),
);

interface Graph {
  getModuleInfo(
    id: string,
  ): { importedIds: readonly string[]; dynamicallyImportedIds: readonly string[] } | null;
}

const ICON_INDEX = /[\\/]lucide-react[\\/]dist[\\/]esm[\\/]lucide-react\.mjs$/;
const isIconIndex = (id: string) => ICON_INDEX.test(id);
const ICON_LIBRARY = /[\\/]lucide-react[\\/]dist[\\/]esm[\\/]createLucideIcon\.mjs$/;
const ICON_MODULE = /[\\/]lucide-react[\\/]dist[\\/]esm[\\/]icons[\\/][^\\/]+\.mjs$/;

let iconFiles: Map<string, string> | null = null;
/** The icon modules a source module names in its imports from the icon library. */
function iconsNamedBy(id: string, imported: readonly string[]): string[] {
  const index = imported.find(isIconIndex);
  if (!index || !/\.[jt]sx?$/.test(id)) return [];
  if (!iconFiles) {
    // Each line of the index: export { default as Name, default as NameIcon, … } from './icons/x.mjs';
    iconFiles = new Map();
    const exports = /export \{([^}]*)\} from '(\.\/icons\/[^']+)'/g;
    for (const [, names, file] of readFileSync(index, 'utf8').matchAll(exports)) {
      for (const [, name] of names.matchAll(/default as (\w+)/g))
        iconFiles.set(name, resolve(dirname(index), file));
    }
  }
  const out: string[] = [];
  const imports = /import\s*(?:type\s*)?\{([^}]*)\}\s*from\s*['"]lucide-react['"]/g;
  for (const [, names] of readFileSync(id, 'utf8').matchAll(imports)) {
    for (const part of names.split(',')) {
      const name = part
        .trim()
        .split(/\s+as\s+/)[0]
        .replace(/^type\s+/, '');
      const file = iconFiles.get(name);
      if (file) out.push(file);
      else if (name && /^[A-Z]/.test(name) && !/^(Lucide(Props|Icon)|IconNode)$/.test(name))
        throw new Error(`${id}: no icon module found for ${name} in the icon library's index`);
    }
  }
  return out;
}

/**
 * Names the chunk of a module a page loads before its first screen: one chunk per set of pages
 * that import the module without waiting (React for all of them, the sign-in screen for the
 * main page alone), so a page asks for a handful of scripts instead of one per shared module.
 * A module that some page reaches only through a later `import()` (the vault engine, the crypto
 * library, the shell's screens) is left to the bundler's own splitting: grouped with a page's
 * first modules, it would drag that page's modules into the other page's later load.
 */
function firstLoadChunks() {
  let chunkOf: Map<string, string> | null = null;
  const plan = (graph: Graph) => {
    const pagesOf = (withLater: boolean) => {
      const found = new Map<string, string[]>();
      for (const [script, page] of pageScripts) {
        const stack = [script];
        const seen = new Set<string>();
        while (stack.length > 0) {
          const id = stack.pop()!;
          if (seen.has(id)) continue;
          seen.add(id);
          found.set(id, [...(found.get(id) ?? []), page]);
          const info = graph.getModuleInfo(id);
          // The icon library's index re-exports every icon any screen uses; a module takes from
          // it only the icons it names, so those are followed instead of the whole index.
          if (isIconIndex(id)) continue;
          stack.push(...(info?.importedIds ?? []).filter((d) => !isIconIndex(d)));
          stack.push(...iconsNamedBy(id, info?.importedIds ?? []));
          if (withLater) stack.push(...(info?.dynamicallyImportedIds ?? []));
        }
      }
      return found;
    };
    const first = pagesOf(false);
    const ever = pagesOf(true);
    const chunks = new Map<string, string>();
    for (const [id, which] of first) {
      // A page's own script stays the page's entry chunk.
      if (pageScripts.has(id) || ever.get(id)!.length !== which.length) continue;
      chunks.set(id, which.length === pageScripts.size ? 'shared' : [...which].sort().join('+'));
    }
    // The icons that some page shows on its first screen travel with the icon library itself:
    // a few hundred bytes each, they would otherwise make a chunk per set of pages using them.
    const library = [...chunks].find(([id]) => ICON_LIBRARY.test(id))?.[1];
    if (library) {
      for (const id of first.keys()) if (ICON_MODULE.test(id)) chunks.set(id, library);
    }
    return chunks;
  };
  return (id: string, graph: Graph): string | null => {
    chunkOf ??= plan(graph);
    return chunkOf.get(id) ?? null;
  };
}

/**
 * Moves the stylesheets of a page that shows static content before its script (the main page's
 * spinner, styled inline) from the head to the end of the body. In the head they would hold the
 * first paint until they arrive, with the scripts' round of responses; after the static content
 * they block nothing before them, so the spinner paints as soon as the HTML is in. The page's
 * module scripts still run only once every stylesheet the parser has met is loaded, so the first
 * screen is never rendered unstyled.
 */
function stylesAfterStaticContent(pagesWithStaticContent: string[]): Plugin {
  return {
    name: 'styles-after-static-content',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!pagesWithStaticContent.includes(basename(ctx.filename))) return html;
        const links: string[] = [];
        const rest = html.replace(/[ \t]*<link rel="stylesheet"[^>]*>\n?/g, (tag) => {
          links.push(tag.trim());
          return '';
        });
        if (links.length === 0) return html;
        const end = rest.lastIndexOf('</body>');
        if (end < 0) throw new Error(`${ctx.filename}: no </body> to put the stylesheets before`);
        return `${rest.slice(0, end)}  ${links.join('\n    ')}\n  ${rest.slice(end)}`;
      },
    },
  };
}

// One HTML entry per page; the desktop host embeds web/out and the service serves it.
export default defineConfig({
  root: pages,
  base: '/',
  publicDir: false,
  plugins: [react(), stylesAfterStaticContent(['index.html'])],
  // Workers are started as modules (`type: 'module'`) and built as such: the crypto library in
  // the key derivation's worker reads `import.meta`, which a classic script does not have.
  worker: { format: 'es' },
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
      output: {
        codeSplitting: {
          // Every module of a group depends only on modules imported by at least the same
          // pages, so the groups' chunks import one another without cycles.
          groups: [
            {
              name: firstLoadChunks(),
              debugName: 'first load',
              includeDependenciesRecursively: false,
            },
          ],
        },
      },
    },
  },
});
