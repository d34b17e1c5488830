// The send page: the form's rules, keyboard use, what goes to the service, and the result.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Request } from 'playwright-core';
import { startE2E, type E2E } from './lib/harness';
import { createButton, createLink, secretField } from './lib/send';

let e2e: E2E;

beforeAll(async () => {
  e2e = await startE2E();
});

afterAll(async () => {
  await e2e?.close();
});

async function openSendPage(): Promise<Page> {
  const page = await e2e.newPage();
  await page.goto(e2e.url('/send'));
  await secretField(page).waitFor();
  return page;
}

/** Collects the bodies of create requests the page sends. */
function recordCreates(page: Page): Record<string, unknown>[] {
  const bodies: Record<string, unknown>[] = [];
  page.on('request', (req: Request) => {
    if (req.method() === 'POST' && new URL(req.url()).pathname === '/v1/sends') {
      bodies.push(JSON.parse(req.postData() ?? 'null') as Record<string, unknown>);
    }
  });
  return bodies;
}

describe('send page form', () => {
  it('starts focused on the secret with the default choices', async () => {
    const page = await openSendPage();
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe('TEXTAREA');
    expect(await page.getByRole('radio', { name: '1 day' }).getAttribute('aria-checked')).toBe(
      'true',
    );
    expect(
      await page.getByRole('radio', { name: '1', exact: true }).getAttribute('aria-checked'),
    ).toBe('true');
    expect(await page.getByTestId('send-summary').textContent()).toBe(
      '1 dayOne view, then destroyed',
    );
    expect(await createButton(page).isDisabled()).toBe(true);
    expect(await page.getByTestId('size-counter').textContent()).toBe('0 B / 100 KB');
    await e2e.screenshot(page, 'send-form');
  });

  it('counts UTF-8 bytes and refuses more than 100 KB', async () => {
    const page = await openSendPage();
    const counter = page.getByTestId('size-counter');
    const overAlert = page.getByText(
      'That is over the 100 KB limit. Shorten the secret or share a file another way.',
    );
    const cases: [string, string, boolean][] = [
      ['a'.repeat(1023), '1023 B / 100 KB', true],
      ['a'.repeat(1024), '1.0 KB / 100 KB', true],
      ['€'.repeat(341) + 'a', '1.0 KB / 100 KB', true], // 1024 bytes in 342 characters
      ['a'.repeat(102_400), '100.0 KB / 100 KB', true],
      ['a'.repeat(102_401), '100.0 KB / 100 KB', false],
      ['é'.repeat(51_200), '100.0 KB / 100 KB', true],
      ['é'.repeat(51_200) + 'x', '100.0 KB / 100 KB', false],
    ];
    for (const [text, label, allowed] of cases) {
      await secretField(page).fill(text);
      expect(await counter.textContent(), `counter for ${text.length} chars`).toBe(label);
      expect(await createButton(page).isEnabled(), `button for ${text.length} chars`).toBe(allowed);
      expect(await overAlert.isVisible()).toBe(!allowed);
      expect(await secretField(page).getAttribute('aria-invalid')).toBe(allowed ? null : 'true');
      if (!allowed) await e2e.screenshot(page, 'send-over-limit');
    }
  });

  it('exposes switches with their titles and checks the pass phrase and address', async () => {
    const page = await openSendPage();
    await secretField(page).fill('s3cr3t');
    const pass = page.getByRole('switch', { name: 'Add a passphrase' });
    const notify = page.getByRole('switch', {
      name: "Email me when it's opened",
    });
    expect(await pass.getAttribute('aria-checked')).toBe('false');

    await pass.click();
    expect(await pass.getAttribute('aria-checked')).toBe('true');
    await expect.poll(() => createButton(page).isDisabled()).toBe(true);
    await page
      .getByText('If it is lost, the secret cannot be opened.', {
        exact: false,
      })
      .waitFor();
    await page.getByPlaceholder("A word or phrase you'll share separately").fill('   ');
    expect(await createButton(page).isEnabled()).toBe(true);

    await notify.click();
    const email = page.getByLabel('Email address');
    await email.fill('not-an-address');
    await page.getByText('Enter a valid email address.').waitFor();
    expect(await email.getAttribute('aria-invalid')).toBe('true');
    expect(await createButton(page).isDisabled()).toBe(true);
    await e2e.screenshot(page, 'send-form-options');

    await email.fill('');
    expect(await createButton(page).isEnabled()).toBe(true);
    await pass.click();
    await notify.click();
    expect(await notify.getAttribute('aria-checked')).toBe('false');
    await expect.poll(() => email.count()).toBe(0);
  });

  it('moves each radio group with the arrow keys alone, wrapping around', async () => {
    const page = await openSendPage();
    await secretField(page).fill('keyboard only');
    const checked = (group: string) =>
      page.getByRole('radiogroup', { name: group }).locator('[aria-checked="true"]').textContent();
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? '');

    // Tab leaves the text area onto the chosen option only.
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('1 day');
    const steps: [string, string, string][] = [
      ['ArrowRight', 'Expires', '7 days'],
      ['ArrowDown', 'Expires', '5 minutes'],
      ['ArrowLeft', 'Expires', '7 days'],
      ['ArrowUp', 'Expires', '1 day'],
      ['ArrowUp', 'Expires', '1 hour'],
    ];
    for (const [key, group, want] of steps) {
      await page.keyboard.press(key);
      expect(await checked(group), `${key} in ${group}`).toBe(want);
      expect(await focused()).toBe(want);
    }
    // One Tab stop per group: the next Tab reaches the chosen view count.
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('1');
    await page.keyboard.press('ArrowLeft');
    expect(await checked('Max views')).toBe('10');
    await page.keyboard.press('ArrowRight');
    expect(await checked('Max views')).toBe('1');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await checked('Max views')).toBe('3');
    expect(await page.getByTestId('send-summary').textContent()).toBe('1 hourUp to 3 views');
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toBe('1 hour');

    // The switches are next in Tab order and toggle with Space; then the submit button.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('switch');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('Create secure link');
    await page.keyboard.press('Enter');
    await page.getByLabel('Secure link').waitFor();
    expect(await page.getByText('3 views', { exact: true }).isVisible()).toBe(true);
  });

  it('takes a prefilled secret once, with the cursor at its end', async () => {
    const context = await e2e.newContext();
    const page = await context.newPage();
    await page.goto(e2e.url('/send'));
    const text = 'from the vault\nsecond line';
    await page.evaluate((t) => sessionStorage.setItem('quillox.send.prefill', t), text);
    await page.reload();
    await expect.poll(() => secretField(page).inputValue()).toBe(text);
    await expect
      .poll(() =>
        page.evaluate(() => {
          const el = document.activeElement as HTMLTextAreaElement;
          return [el.tagName, el.selectionStart, el.selectionEnd];
        }),
      )
      .toEqual(['TEXTAREA', text.length, text.length]);
    expect(await page.evaluate(() => sessionStorage.getItem('quillox.send.prefill'))).toBeNull();
    await page.reload();
    await secretField(page).waitFor();
    expect(await secretField(page).inputValue()).toBe('');
  });
});

describe('option cards', () => {
  it('slide open and shut, and a card reopened while closing keeps what was typed', async () => {
    const page = await openSendPage();
    const pass = page.getByRole('switch', { name: 'Add a passphrase' });
    const field = page.getByPlaceholder("A word or phrase you'll share separately");

    await pass.click();
    await field.fill('tide pool');
    // The opening has ended, so any animation seen below is the closing one.
    await expect
      .poll(() =>
        page.evaluate(() => document.querySelector('.switch-card-body')!.getAnimations().length),
      )
      .toBe(0);
    // Off, then on again while the card is still closing: all in one task, so no frame can
    // pass in between and the reopening always lands inside the closing animation, however busy
    // the machine is. React commits a click's update in a microtask; awaiting one lets it.
    const closingStarted = await page.evaluate(async () => {
      const sw = document.querySelector<HTMLButtonElement>('[role="switch"]')!;
      sw.click();
      await Promise.resolve();
      const started = document.querySelector('.switch-card-body')?.getAnimations().length ?? 0;
      sw.click();
      await Promise.resolve();
      return started;
    });
    expect(closingStarted).toBeGreaterThan(0);
    expect(await pass.getAttribute('aria-checked')).toBe('true');
    // Once the opening animation has ended (it may run late on a busy machine)...
    await expect
      .poll(() =>
        page.evaluate(() => document.querySelector('.switch-card-body')!.getAnimations().length),
      )
      .toBe(0);
    expect(await field.inputValue()).toBe('tide pool');
    // ...the card is fully open again, not stuck at the height the close had reached. The box
    // height is fractional where the content height is rounded, so they agree within a pixel.
    const [height, contentHeight] = await page.evaluate(() => {
      const body = document.querySelector<HTMLElement>('.switch-card-body')!;
      return [body.getBoundingClientRect().height, body.scrollHeight];
    });
    expect(height).toBeGreaterThan(0);
    expect(Math.abs(height - contentHeight)).toBeLessThan(1);

    // Still there while it slides shut (looked at in the click's own task), gone once it has.
    const rightAfterClosing = await page.evaluate(async () => {
      document.querySelector<HTMLButtonElement>('[role="switch"]')!.click();
      await Promise.resolve();
      return document.querySelectorAll('.switch-card-body input').length;
    });
    expect(rightAfterClosing).toBe(1);
    await expect.poll(() => field.count()).toBe(0);
  });
});

describe('first load', () => {
  // What the first load must not carry: each string occurs only in that library's code.
  const heavy: [string, string][] = [
    ['the crypto library', 'crypto_aead_xchacha20poly1305_ietf_encrypt'],
    ['the animation library', 'data-framer-appear-id'],
    ['the notification library', 'data-sonner-toaster'],
  ];

  /** Every script and stylesheet a page loads before its own code runs, with its text. */
  async function firstLoad(path: string): Promise<Map<string, string>> {
    const html = await (await fetch(e2e.url(path))).text();
    const queue = [
      ...html.matchAll(/<(?:script|link)\b[^>]*\b(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g),
    ].map((m) => m[1]);
    const files = new Map<string, string>();
    while (queue.length > 0) {
      const file = queue.shift()!;
      if (files.has(file)) continue;
      const res = await fetch(e2e.url(file));
      expect(res.status, file).toBe(200);
      const text = await res.text();
      files.set(file, text);
      // Static imports only: `import(...)` is what loads later.
      for (const m of text.matchAll(/(?:from|import)\s*"\.\/([^"]+\.js)"/g)) {
        queue.push(`/assets/${m[1]}`);
      }
    }
    return files;
  }

  it.each([
    ['the send page', '/send'],
    ['the receive page', '/s/some-id'],
  ])('of %s leaves the heavy libraries for later', async (_name, path) => {
    const files = await firstLoad(path);
    expect([...files.keys()].some((f) => f.endsWith('.js'))).toBe(true);
    for (const [library, marker] of heavy) {
      const carriers = [...files].filter(([, text]) => text.includes(marker)).map(([f]) => f);
      expect(carriers, library).toEqual([]);
    }
  });

  it('preloads exactly the Latin text fonts its stylesheets use', async () => {
    const files = await firstLoad('/send');
    const html = await (await fetch(e2e.url('/send'))).text();
    const preloaded = [
      ...html.matchAll(/<link\b[^>]*\brel="preload"[^>]*\bhref="([^"]+\.woff2)"/g),
    ].map((m) => m[1]);
    // The faces whose range covers plain ASCII, i.e. what this page's text is drawn with.
    const css = [...files].filter(([f]) => f.endsWith('.css')).map(([, text]) => text);
    const latin = css
      .flatMap((text) => [...text.matchAll(/@font-face\{([^}]*)\}/g)].map((m) => m[1]))
      .filter((face) => /unicode-range:\s*U\+(?:\?\?|0+-0*FF)(?:,|;|$)/i.test(face))
      .map((face) => /url\(([^)]+\.woff2)\)/.exec(face)?.[1]);
    expect(latin).toHaveLength(2);
    expect(preloaded.sort()).toEqual(latin.sort());
  });

  it('shows the form fully once its entrance is over', async () => {
    const page = await openSendPage();
    // A transform left behind would become the containing block of anything fixed-position.
    await expect
      .poll(() =>
        page.evaluate(() => {
          const main = getComputedStyle(document.querySelector('main')!);
          return [main.opacity, main.transform];
        }),
      )
      .toEqual(['1', 'none']);
    expect(
      await page.evaluate(() =>
        ['Inter Variable', 'JetBrains Mono Variable'].map((family) =>
          document.fonts.check(`1em "${family}"`),
        ),
      ),
    ).toEqual([true, true]);
  });
});

describe('creating a link', () => {
  it('sends only the blob and limits, and shows the result', async () => {
    const page = await openSendPage();
    const creates = recordCreates(page);
    const link = await createLink(page, {
      secret: 'correct horse',
      views: 2,
      expiry: '1 hour',
      notifyEmail: '  ',
    });

    expect(creates).toHaveLength(1);
    const body = creates[0];
    expect(Object.keys(body).sort()).toEqual([
      'blob',
      'expiresInSeconds',
      'maxViews',
      'passphraseProtected',
    ]);
    expect(body).toMatchObject({
      maxViews: 2,
      expiresInSeconds: 3600,
      passphraseProtected: false,
    });
    expect(body.blob).not.toContain('correct horse');

    const url = new URL(link);
    expect(url.origin).toBe(e2e.origin);
    expect(url.pathname).toMatch(/^\/s\/[^/]+$/);
    expect(url.hash).toMatch(/^#[A-Za-z0-9_-]{43}$/);
    expect(url.search).toBe('');

    await page
      .getByText(
        'Share it with the recipient. It works exactly once (up to 2 times), then it is gone for good.',
      )
      .waitFor();
    expect(await page.getByText('2 views', { exact: true }).isVisible()).toBe(true);
    expect(await page.getByText(/^in 1 hour · /).isVisible()).toBe(true);
    expect(await page.getByText('Required to open').count()).toBe(0);
    expect(await page.getByText('Notify', { exact: true }).count()).toBe(0);

    // The link field selects itself; the copy button puts the link on the clipboard.
    await page.getByLabel('Secure link').focus();
    expect(
      await page.evaluate(() => {
        const el = document.activeElement as HTMLInputElement;
        return [el.selectionStart, el.selectionEnd, el.value.length];
      }),
    ).toEqual([0, link.length, link.length]);
    await page.getByRole('button', { name: 'Copy link' }).click();
    await page.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(link);
    expect(await secretField(page).count()).toBe(0);
    await e2e.screenshot(page, 'send-result');

    // "Create another" resets the choices and focuses an empty secret field.
    await page.getByRole('button', { name: 'Create another' }).click();
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe('TEXTAREA');
    expect(await secretField(page).inputValue()).toBe('');
    expect(await page.getByRole('radio', { name: '1 day' }).getAttribute('aria-checked')).toBe(
      'true',
    );
    expect(
      await page.getByRole('radio', { name: '1', exact: true }).getAttribute('aria-checked'),
    ).toBe('true');
  });

  it('marks a protected link and names the notification address', async () => {
    const page = await openSendPage();
    const creates = recordCreates(page);
    await createLink(page, {
      secret: 'behind a phrase',
      passphrase: 'tide pool',
      notifyEmail: ' owner@example.com ',
    });
    expect(creates[0]).toMatchObject({
      passphraseProtected: true,
      notifyEmail: 'owner@example.com',
      maxViews: 1,
      expiresInSeconds: 86_400,
    });
    expect(JSON.stringify(creates[0])).not.toContain('tide pool');
    await page.getByText('Required to open').waitFor();
    await page.getByText('owner@example.com', { exact: true }).waitFor();
    await page
      .getByText(
        'Remember to send the passphrase separately. Without it the recipient cannot open the secret.',
      )
      .waitFor();
    await page
      .getByText('Share it with the recipient. It works exactly once, then it is gone for good.')
      .waitFor();
    await e2e.screenshot(page, 'send-result-protected');
  });

  it('keeps the secret and explains when the service cannot be reached', async () => {
    const page = await openSendPage();
    await page.route('**/v1/sends', (route) => route.abort('connectionrefused'));
    await secretField(page).fill('kept');
    await createButton(page).click();
    await page
      .getByText('Could not reach the server. Check your connection and try again.')
      .waitFor();
    expect(await secretField(page).inputValue()).toBe('kept');
    expect(await createButton(page).isEnabled()).toBe(true);
    await e2e.screenshot(page, 'send-error');
  });
});
