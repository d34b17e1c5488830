// Looking at a screen in both themes and both widths: screenshots to look at, and the
// accessibility scan, for the browser tests of the dialogs over the main page.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { VIEWPORTS, type E2E } from './harness';
import { readFileSync } from 'node:fs';
import { AXE_PATH, axeViolations } from './main';

/**
 * Serious and critical findings inside the open dialogs only. While a dialog is open the page
 * behind it is covered by the backdrop and out of reach; its own screens are checked without one.
 */
export async function dialogAxeViolations(page: Page): Promise<string[]> {
  if (!AXE_PATH) throw new Error('axe-core is not installed in web/node_modules');
  if ((await page.locator('[role="dialog"]').count()) === 0) return axeViolations(page);
  if (!(await page.evaluate(() => 'axe' in window)))
    await page.evaluate(readFileSync(AXE_PATH, 'utf8'));
  const found = await page.evaluate(async () => {
    const axe = (
      window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<unknown> } }
    ).axe;
    const result = (await axe.run(
      { include: Array.from(document.querySelectorAll('[role="dialog"]')) },
      { resultTypes: ['violations'] },
    )) as { violations: { id: string; impact: string; nodes: { target: string[] }[] }[] };
    return result.violations;
  });
  return found
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

/** Waits until the controls' colour transitions after a theme change are over (a spinner's endless
 * animation never finishes, so only transitions count). */
export async function settled(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a instanceof CSSTransition)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}

/**
 * Both themes at 1280 and 390 px: screenshots under the given name, and no serious or critical
 * axe finding in the open dialogs (or the page, when none is open). The page is left in the dark
 * theme at the width it had.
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
        expect(await dialogAxeViolations(page), `${name} ${theme} ${size.width}`).toEqual([]);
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
