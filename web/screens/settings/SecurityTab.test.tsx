// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { mountOverEngine, seedState } from '../../testing/vault-screen';
import { SecurityTab } from './SecurityTab';

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock('../notifications', () => ({ toast }));

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

function mountTab(state: Parameters<typeof seedState>[1] = {}) {
  const lock = vi.fn(async () => undefined);
  const mounted = mountOverEngine(<SecurityTab />, {
    prepare: (engine) => {
      seedState(engine, state);
      engine.lock = lock;
    },
  });
  return { ...mounted, lock };
}

describe('auto-lock', () => {
  it('offers exactly five choices, marks the current one, and stores a new choice', () => {
    const { engine, localStorage } = mountTab();
    const group = screen.getByRole('group', { name: 'Auto-lock after' });
    const choices = within(group).getAllByRole('button');
    expect(choices.map((c) => c.textContent)).toEqual([
      '5 min',
      '15 min',
      '1 hr',
      '1 day',
      '7 days',
    ]);
    expect(choices.map((c) => c.getAttribute('aria-pressed'))).toEqual([
      'false',
      'false',
      'false',
      'false',
      'true',
    ]);
    act(() => fireEvent.click(choices[2]));
    expect(engine.getState().autoLockMinutes).toBe(60);
    expect(choices[2].getAttribute('aria-pressed')).toBe('true');
    expect([...localStorage.map.values()]).toContain('60');
  });
});

describe('cards', () => {
  it('says biometrics are unavailable, with Enable inactive and no warning', () => {
    mountTab({ biometricAvailable: false });
    screen.getByText('Not available on this device or browser');
    expect(screen.getByRole('button', { name: 'Enable' })).toHaveProperty('disabled', true);
    expect(screen.queryByText(/Anyone who can pass this device's biometric/)).toBeNull();
  });

  it.each([
    [false, 'Not enabled', 'Set up'],
    [true, 'Enabled', null],
  ] as const)('two-factor on = %s reads "%s"', (on, status, action) => {
    mountTab({ mfaEnabled: on });
    screen.getByText(status, { exact: true });
    if (action) screen.getByRole('button', { name: action });
    else screen.getByText('Active');
  });

  it('locks on "Lock"', async () => {
    const { lock } = mountTab();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Lock' })));
    expect(lock).toHaveBeenCalledTimes(1);
  });
});
