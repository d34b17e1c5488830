// The printed Emergency Kit: Chromium prints the kit screen to PDF with the print rules, and the
// PDF is read back with poppler (text, pages, image) and zbar (the QR code).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startE2E, type E2E } from './lib/harness';
import { kitValue, PASSWORD, signUpInPage, stubPrint, trackErrors } from './lib/main';

let e2e: E2E;
let dir: string;

beforeAll(async () => {
  e2e = await startE2E();
  dir = mkdtempSync(join(tmpdir(), 'quillox-kit-'));
});

afterAll(async () => {
  await e2e?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: 'utf8' });

it('prints the sheet alone, with the sign-in values and a QR code of the Secret Key', async () => {
  const page = await e2e.newPage();
  const errors = trackErrors(page);
  await stubPrint(page);
  await page.goto(e2e.url('/signup'));
  const email = `kit-${Date.now()}@example.com`;
  const secretKey = await signUpInPage(page, email);
  await page.getByRole('img', { name: 'Secret Key QR code' }).waitFor();
  // Printed from the dark theme: the sheet must still come out dark on white.
  const pdf = join(dir, 'kit.pdf');
  writeFileSync(pdf, await page.pdf({ preferCSSPageSize: true, printBackground: true }));

  const info = run('pdfinfo', [pdf]);
  expect(info).toMatch(/^Pages:\s+1$/m);
  // A4 portrait: 595 by 842 points.
  expect(info).toMatch(/^Page size:\s+59[45](\.\d+)? x 84[12](\.\d+)? pts \(A4\)$/m);

  const text = run('pdftotext', ['-layout', pdf, '-']);
  const flat = text.replace(/\s+/g, ' ');
  for (const wanted of [
    'Emergency Kit',
    email,
    e2e.origin,
    'Sign-in address',
    'Master password',
    'Keep this safe',
    'Scan to add your Secret Key on a new device.',
  ]) {
    expect(flat, wanted).toContain(wanted);
  }
  // The key may wrap anywhere; compare it without the line breaks.
  expect(text.replace(/\s+/g, '')).toContain(secretKey);
  for (const absent of [
    PASSWORD,
    'Your account is ready',
    'Print or save as PDF',
    'I have saved my kit',
    'Print or save the kit to continue.',
  ]) {
    expect(flat, absent).not.toContain(absent);
  }

  run('pdftoppm', ['-r', '200', '-png', pdf, join(dir, 'page')]);
  const png = readdirSync(dir).find((f) => f.startsWith('page') && f.endsWith('.png'));
  expect(png).toBeTruthy();
  const decoded = run('zbarimg', ['--quiet', '--raw', join(dir, png!)]).trim();
  expect(decoded).toBe(secretKey);

  expect(await kitValue(page, 'Email')).toBe(email);
  expect(errors).toEqual([]);
});
