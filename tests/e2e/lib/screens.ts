// Looking at a screen in both themes and both widths: screenshots to look at, and the
// accessibility scan, for the browser tests of the dialogs over the main page.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { VIEWPORTS, type E2E } from './harness';
import { AXE_PATH, axeViolations } from './main';

/** Waits until the controls' colour transitions after a theme change are over. */
export async function settled(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined))),
  );
}

/**
 * Both themes at 1280 and 390 px: screenshots under the given name, and no serious or critical
 * axe finding. The page is left in the dark theme at the width it had.
 */
export async function checkScreen(e2e: E2E, page: Page, name: string): Promise<void> {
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
