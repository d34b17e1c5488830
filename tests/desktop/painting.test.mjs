// The window paints and repaints under the compositing policy the host chose for this display
// (Xvfb has no GPU: software GL, so no compositing). Read from the X screen itself, not from
// WebDriver's snapshot of the page: what a user would see after scrolling, a dialog and a theme
// change.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { launchApp, screenshotDir } from './lib/harness.mjs';
import { eventually } from './lib/processes.mjs';

const run = promisify(execFile);

// The colour of one pixel of the X screen, as "r,g,b" (8 bits each).
async function screenPixel(x, y) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']);
  const m = stdout.match(/\((\d+),(\d+),(\d+)/);
  return `${m[1]},${m[2]},${m[3]}`;
}

// A digest of the window's area of the X screen.
async function screenArea(g) {
  const { stdout } = await run('sh', ['-c',
    `import -window root -crop ${g.width}x${g.height}+${g.x}+${g.y} -depth 8 rgb:- | md5sum`]);
  return stdout.split(' ')[0];
}

describe('painting under the chosen compositing policy', () => {
  let app;
  let g;
  before(async () => {
    mkdirSync(screenshotDir, { recursive: true });
    app = await launchApp();
    g = await app.xwininfo();
  });
  after(async () => app?.quit());

  const centre = () => [g.x + Math.round(g.width / 2), g.y + Math.round(g.height / 2)];
  const seen = (colour, what) =>
    eventually(async () => (await screenPixel(...centre())) === colour, `${what}: ${colour} on screen`, 15_000);

  test('scrolling a long view and opening and closing a dialog repaint the screen', async () => {
    // A full-window scroller of coloured bands, laid over the page.
    await app.execute(`
      const s = document.createElement('div');
      s.id = '__scroller';
      s.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:2147483646';
      s.innerHTML = '<div style="height:3000px;background:#ff0000"></div>' +
                    '<div style="height:3000px;background:#0000ff"></div>';
      document.body.append(s);`);
    await seen('255,0,0', 'before scrolling');
    await app.execute("document.getElementById('__scroller').scrollTop = 3000");
    await seen('0,0,255', 'after scrolling');
    await run('import', ['-window', 'root', join(screenshotDir, 'painting-scrolled.png')]);

    await app.execute(`
      const d = document.createElement('dialog');
      d.id = '__dialog';
      d.style.cssText = 'width:300px;height:200px;border:0;padding:0;background:#00ff00';
      document.body.append(d);
      d.showModal();`);
    await seen('0,255,0', 'with the dialog open');
    await run('import', ['-window', 'root', join(screenshotDir, 'painting-dialog.png')]);
    await app.execute("document.getElementById('__dialog').close()");
    await seen('0,0,255', 'after the dialog closed');
    await app.execute("document.getElementById('__scroller').remove(); document.getElementById('__dialog').remove()");
  });

  test('a theme change repaints the window, and changing back restores it', async () => {
    // No focused field: a blinking caret would keep the screen from ever settling.
    const setTheme = (t) => app.execute(`
      document.activeElement?.blur();
      const root = document.documentElement;
      root.classList.add('theme-switching');
      root.classList.remove('dark', 'light');
      root.classList.add(arguments[0]);
      root.style.colorScheme = arguments[0];`, t);
    await setTheme('dark');
    const settle = async () => {
      // Stable across two reads a little apart: painting has caught up.
      let last = await screenArea(g);
      return eventually(async () => {
        await new Promise((r) => setTimeout(r, 300));
        const now = await screenArea(g);
        const stable = now === last;
        last = now;
        return stable && now;
      }, 'the screen to settle', 15_000);
    };
    const dark = await settle();
    await setTheme('light');
    const light = await settle();
    assert.notEqual(light, dark, 'the light theme reached the screen');
    await run('import', ['-window', 'root', join(screenshotDir, 'painting-light.png')]);
    await setTheme('dark');
    assert.equal(await settle(), dark, 'back to the dark theme');
  });
});
