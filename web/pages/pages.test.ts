// The description of the pages (pages.json) against the pages that exist: a page added or
// removed in one place only would be built but not served, or served without being built.
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

interface PageEntry {
  file: string;
  routes: string[];
  bridge: boolean;
  connect: string[];
}

const pages = (
  JSON.parse(readFileSync(resolve(__dirname, 'pages.json'), 'utf8')) as { pages: PageEntry[] }
).pages;

describe('pages.json', () => {
  it('lists exactly the HTML pages of this folder', () => {
    const html = readdirSync(__dirname).filter((f) => f.endsWith('.html'));
    expect(pages.map((p) => p.file).sort()).toEqual(html.sort());
  });

  it('gives every route to one page only', () => {
    const routes = pages.flatMap((p) => p.routes);
    expect(new Set(routes).size).toBe(routes.length);
    for (const r of routes) expect(r).toMatch(/^\/([a-z0-9-]+(\/\*)?)?$/);
  });

  it('keeps the host bridge away from the page that shows a received secret', () => {
    const receive = pages.find((p) => p.routes.includes('/s/*'));
    expect(receive?.bridge).toBe(false);
  });
});
