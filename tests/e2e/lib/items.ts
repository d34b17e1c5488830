// Helpers of the item screens' browser tests: screens checked in both themes and widths, the
// page's own clock, files handed to the page as if pasted, and items seeded from Node.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { VIEWPORTS, type E2E } from './harness';
import { AXE_PATH, axeViolations, type NodeAccount } from './main';
import type { ItemPlaintext } from '../../../web/vault';

/** Waits for colour transitions after a theme change, so contrast is measured on final colours. */
export async function settled(page: Page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a instanceof CSSTransition)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}

/** Both themes at 1280 and 390 px: screenshots to look at, and no serious axe finding. */
export async function checkScreen(e2e: E2E, page: Page, name: string) {
  const viewport = page.viewportSize() ?? VIEWPORTS.desktop;
  for (const theme of ['dark', 'light'] as const) {
    await page.evaluate((t) => {
      localStorage.setItem('theme', t);
      document.documentElement.classList.remove('dark', 'light');
      document.documentElement.classList.add(t);
      document.documentElement.style.colorScheme = t;
    }, theme);
    await settled(page);
    await e2e.screenshot(page, `${name}-${theme}`);
    if (AXE_PATH) {
      for (const size of [VIEWPORTS.desktop, VIEWPORTS.narrow]) {
        await page.setViewportSize(size);
        await settled(page);
        expect(await axeViolations(page), `${name} ${theme} ${size.width}`).toEqual([]);
      }
      await page.setViewportSize(viewport);
    }
  }
  await page.evaluate(() => {
    localStorage.removeItem('theme');
    document.documentElement.classList.remove('light');
    document.documentElement.classList.add('dark');
    document.documentElement.style.colorScheme = 'dark';
  });
}

/** Dispatches a paste of one file, the way a browser delivers a pasted screenshot. */
export async function pasteFile(page: Page, bytes: Buffer, type: string, name = 'shot.png') {
  await page.evaluate(
    ({ data, type, name }) => {
      const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([raw], name, { type }));
      const target = document.activeElement ?? document.body;
      target.dispatchEvent(
        new ClipboardEvent('paste', {
          clipboardData: transfer,
          bubbles: true,
          cancelable: true,
        }),
      );
    },
    { data: bytes.toString('base64'), type, name },
  );
}

/** A PNG of one plain colour, drawn by the page itself. */
export async function plainPng(page: Page, width = 200, height = 200): Promise<Buffer> {
  const url = await page.evaluate(
    ({ width, height }) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext('2d')!;
      g.fillStyle = '#5b8def';
      g.fillRect(0, 0, width, height);
      return canvas.toDataURL('image/png');
    },
    { width, height },
  );
  return Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
}

/** Stores an item with exactly this plaintext in the account's first vault. */
export async function addPlainItem(account: NodeAccount, category: string, plain: ItemPlaintext) {
  const vaultId = account.engine.getState().data.vaults[0].id;
  return account.engine.createItem(category, vaultId, plain);
}
