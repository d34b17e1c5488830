/**
 * Browser test harness: the real quillox-server serving the built pages, driven through
 * Debian's Chromium with playwright-core.
 *
 * Use in a test file (tests/e2e/*.test.ts, run with `make test-e2e`, or
 * `cd web && npx vitest run --config vitest.e2e.config.ts [filter]`):
 *
 *   import { afterAll, beforeAll, it } from 'vitest';
 *   import { startE2E, type E2E } from './lib/harness';
 *
 *   let e2e: E2E;
 *   beforeAll(async () => { e2e = await startE2E(); });
 *   afterAll(async () => { await e2e?.close(); });
 *
 *   it('shows the page', async () => {
 *     const page = await e2e.newPage();            // fresh context, desktop viewport
 *     await page.goto(e2e.url('/send'));
 *     await e2e.screenshot(page, 'send-form');     // tests/e2e/screenshots/send-form-1280.png and -390.png
 *   });
 *
 * What it gives:
 * - `startE2E(options)` starts build/quillox-server on a free loopback port with a fresh data
 *   directory and `--web-root web/out`, and one headless Chromium (a fresh temporary profile,
 *   no sandbox, no background networking, component updates, sync or GPU).
 * - `e2e.url(path)` is the service's origin plus the path; the service serves the pages and the
 *   API on the same origin, so the pages talk to it without further configuration.
 * - `e2e.newContext()` is an isolated browser profile (own storage, cookies, session storage):
 *   use a second context for "someone else opens the link". Clipboard access is granted.
 * - `e2e.newPage()` is a page in a new context (or in the given one).
 * - `e2e.screenshot(page, name)` saves full-page PNGs at the desktop (1280) and narrow (390)
 *   widths under tests/e2e/screenshots/ (git-ignored), then restores the viewport.
 * - `e2e.close()` closes the browser and stops the service (data directory removed).
 *
 * The pages must be built first: `cd web && npm run build` (or `npx vite build`).
 */
import {
  chromium,
  type Browser,
  type BrowserContext,
  type BrowserContextOptions,
  type Page,
} from 'playwright-core';
import { existsSync, mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startServer, SERVER_BIN, type RunningServer } from '../../../web/testing/server';

export const REPO_ROOT = resolve(import.meta.dirname, '../../..');
export const WEB_OUT = process.env.QUILLOX_WEB_OUT ?? join(REPO_ROOT, 'web/out');
export const SCREENSHOT_DIR = join(REPO_ROOT, 'tests/e2e/screenshots');
export const CHROMIUM = process.env.QUILLOX_CHROMIUM ?? '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-gpu',
];

export const VIEWPORTS = {
  desktop: { width: 1280, height: 800 },
  narrow: { width: 390, height: 844 },
} as const;

export interface StartE2EOptions {
  /** Extra command-line flags for quillox-server. */
  serverArgs?: string[];
  /** Defaults to web/out. */
  webRoot?: string;
}

export interface E2E {
  server: RunningServer;
  browser: Browser;
  /** The service's origin, no trailing slash. */
  origin: string;
  url(path: string): string;
  newContext(options?: BrowserContextOptions): Promise<BrowserContext>;
  newPage(context?: BrowserContext): Promise<Page>;
  screenshot(page: Page, name: string): Promise<string[]>;
  close(): Promise<void>;
}

export async function startE2E(options: StartE2EOptions = {}): Promise<E2E> {
  const webRoot = options.webRoot ?? WEB_OUT;
  if (!existsSync(SERVER_BIN)) throw new Error(`${SERVER_BIN} is missing: build the service first`);
  if (!existsSync(join(webRoot, 'send.html'))) {
    throw new Error(`${webRoot} has no built pages: run "cd web && npm run build" first`);
  }
  const server = await startServer({ webRoot, args: options.serverArgs });
  let browser: Browser;
  try {
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
    });
  } catch (err) {
    await server.stop();
    throw err;
  }
  const contexts: BrowserContext[] = [];
  const origin = server.url;

  return {
    server,
    browser,
    origin,
    url: (path: string) => origin + (path.startsWith('/') ? path : `/${path}`),
    async newContext(contextOptions: BrowserContextOptions = {}) {
      const context = await browser.newContext({
        viewport: VIEWPORTS.desktop,
        ...contextOptions,
      });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], {
        origin,
      });
      contexts.push(context);
      return context;
    },
    async newPage(context?: BrowserContext) {
      const ctx = context ?? (await this.newContext());
      return ctx.newPage();
    },
    async screenshot(page: Page, name: string) {
      mkdirSync(SCREENSHOT_DIR, { recursive: true });
      const before = page.viewportSize();
      const files: string[] = [];
      for (const size of [VIEWPORTS.desktop, VIEWPORTS.narrow]) {
        await page.setViewportSize(size);
        // Let layout and entrance animations settle at the new width.
        await page.waitForTimeout(400);
        const file = join(SCREENSHOT_DIR, `${name}-${size.width}.png`);
        await page.screenshot({
          path: file,
          fullPage: true,
          animations: 'disabled',
        });
        files.push(file);
      }
      if (before) await page.setViewportSize(before);
      return files;
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => undefined);
      await browser.close().catch(() => undefined);
      await server.stop();
    },
  };
}
