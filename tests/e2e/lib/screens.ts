// Looking at a screen: screenshots in both themes at 1280 and 390 px, and axe-core at each.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { VIEWPORTS, type E2E } from './harness';
import { AXE_PATH, axeViolations } from './main';

/** Colours are measured once the controls' colour transitions after a theme change are over. */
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

/** Both themes at both widths: screenshots to look at, and no serious axe finding. */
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
