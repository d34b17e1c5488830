// @vitest-environment jsdom
// The live one-time code: the code of the current step, grouped, the seconds left with the
// warning at the end of each period, and the fallback for a setup that cannot make codes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { DEFAULT_TOTP, generateTotp } from '../../crypto/totp';
import { TotpDisplay } from './TotpDisplay';

const KEY = 'JBSWY3DPEHPK3PXP';
// 20 s into a 30 s step.
const START = Date.UTC(2026, 0, 1, 12, 0, 20);

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'],
  });
  vi.setSystemTime(START);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function settle() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

const shown = () => document.querySelector('.totp-code')!.textContent;
const warning = () => document.querySelector('.totp')!.hasAttribute('data-warning');

describe('the one-time code', () => {
  it('shows the current code in two groups and moves on with the clock', async () => {
    const onCopy = vi.fn();
    render(<TotpDisplay value={KEY} onCopy={onCopy} />);
    await settle();
    const code = await generateTotp({ ...DEFAULT_TOTP, secret: KEY }, START);
    expect(shown()).toBe(`${code.slice(0, 3)} ${code.slice(3)}`);
    expect(screen.getByText('10 seconds left')).toBeTruthy();
    expect(warning()).toBe(false);

    await act(async () => vi.advanceTimersByTime(5000));
    await settle();
    expect(screen.getByText('5 seconds left')).toBeTruthy();
    expect(warning()).toBe(true);

    await act(async () => vi.advanceTimersByTime(5000));
    await settle();
    const next = await generateTotp({ ...DEFAULT_TOTP, secret: KEY }, START + 10_000);
    expect(shown()).toBe(`${next.slice(0, 3)} ${next.slice(3)}`);
    expect(warning()).toBe(false);
    act(() => screen.getByRole('button', { name: 'Copy one-time code' }).click());
    expect(onCopy).toHaveBeenCalledWith(next);
  });

  it('keeps an 8-digit code whole and follows a changed setup at once', async () => {
    const link = `otpauth://totp/a?secret=${KEY}&digits=8`;
    const { rerender } = render(<TotpDisplay value={KEY} />);
    await settle();
    rerender(<TotpDisplay value={link} />);
    await settle();
    expect(shown()).toBe(await generateTotp({ ...DEFAULT_TOTP, secret: KEY, digits: 8 }, START));
    expect(screen.queryByRole('button', { name: 'Copy one-time code' })).toBeNull();
  });

  it.each([
    'not base32!',
    'otpauth://hotp/a?secret=' + KEY,
    'otpauth://totp/a',
    `otpauth://totp/a?secret=${KEY}&period=0`,
  ])('shows "Invalid TOTP secret" for %j', async (value) => {
    render(<TotpDisplay value={value} />);
    await settle();
    expect(screen.getByText('Invalid TOTP secret')).toBeTruthy();
  });
});
