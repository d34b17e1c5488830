// @vitest-environment jsdom
// The sign-in screen inside the desktop host (the in-page stand-in for its bridge): what the
// device remembers, the biometric shortcut and its failures, and the rules of the form itself.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeHost, removeFakeHost, type FakeHost } from '../../testing/fake-host';
import { MemoryTokenStorage } from '../../api';
import { VaultEngine, VaultProvider, type EngineApi } from '../../vault';
import { filterCode, SIGNIN_FORM_MARK, UnlockScreen } from './UnlockScreen';

const EXPIRED = 'Your biometric session has expired. Unlock with your master password to continue.';
const OTHER = 'Biometric unlock did not complete. Enter your master password instead.';
const UNLOCK_FAILED = 'Could not unlock. Check your email, master password, and Secret Key.';

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  removeFakeHost();
  localStorage.clear();
});

/** A service that answers nothing but what a case sets; unreached calls fail loudly. */
function stubApi(overrides: Partial<Record<keyof EngineApi, () => Promise<unknown>>> = {}) {
  const fail = () => Promise.reject(new Error('service not reached'));
  return new Proxy({} as EngineApi, {
    get: (_t, prop: string) => (overrides as Record<string, unknown>)[prop] ?? fail,
  });
}

function mount(api = stubApi(), engineHook?: (e: VaultEngine) => void) {
  const engine = new VaultEngine({
    api,
    tokenStorage: new MemoryTokenStorage(),
    lockBridge: async () => () => undefined,
  });
  engineHook?.(engine);
  render(
    <VaultProvider engine={engine}>
      <UnlockScreen onGoToOnboarding={() => undefined} />
    </VaultProvider>,
  );
  return engine;
}

function enrol(email = 'ann@example.com') {
  localStorage.setItem('ryn.biometric.desktop.v1', '1');
  localStorage.setItem('ryn.biometric.desktop.email', email);
  host.biometricGate = true;
  host.biometric.set('auk', 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA');
  host.biometric.set('rt', 'refresh-token');
}

describe('remembered values', () => {
  it('fills email and Secret Key from the host on first display, the key grouped', async () => {
    host.store.set('email', 'ann@example.com');
    host.store.set('secretKey', 'abcdefghjkmnpqrstvwxyz23456');
    mount();
    await waitFor(() =>
      expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ann@example.com'),
    );
    expect((screen.getByLabelText('Secret Key') as HTMLInputElement).value).toBe(
      'QX-ABCDEF-GHJKMN-PQRST-VWXYZ-23456',
    );
    expect((screen.getByLabelText('Master password') as HTMLInputElement).value).toBe('');
  });
});

describe('the load mark', () => {
  it('is set once, at the first display, with the form already in the document', () => {
    performance.clearMarks(SIGNIN_FORM_MARK);
    const seen: boolean[] = [];
    const mark = performance.mark.bind(performance);
    const spy = (name: string, options?: PerformanceMarkOptions) => {
      if (name === SIGNIN_FORM_MARK) {
        const unlock = screen.queryByRole('button', { name: 'Unlock' }) as HTMLButtonElement | null;
        seen.push(screen.queryByLabelText('Email') !== null && unlock?.disabled === false);
      }
      return mark(name, options);
    };
    performance.mark = spy;
    try {
      mount();
      cleanup();
      mount(); // shown again after a lock: the page's load was the first display
    } finally {
      performance.mark = mark;
    }
    expect(seen).toEqual([true]);
    expect(performance.getEntriesByName(SIGNIN_FORM_MARK, 'mark')).toHaveLength(1);
  });
});

describe('biometric shortcut', () => {
  it('is absent without an enrolment on this device', () => {
    mount();
    expect(screen.queryByRole('button', { name: /Touch ID/ })).toBeNull();
    expect(screen.queryByText('or use your master password')).toBeNull();
  });

  it('names the enrolled account', () => {
    enrol('bob@example.com');
    mount();
    expect(screen.getByRole('button', { name: 'Unlock with Touch ID' })).toBeTruthy();
    expect(screen.getByText('Opens bob@example.com on this device.')).toBeTruthy();
    expect(screen.getByText('or use your master password')).toBeTruthy();
  });

  it.each<
    [string, () => void, Partial<Record<keyof EngineApi, () => Promise<unknown>>>, string | null]
  >([
    ['the refresh behind it fails', () => undefined, {}, EXPIRED],
    ['no refresh token is kept', () => host.biometric.delete('rt'), {}, EXPIRED],
    ['the user refuses the prompt', () => (host.gateAnswer = false), {}, null],
    [
      'the vault cannot be opened after it',
      () => undefined,
      { refresh: () => Promise.resolve({}) },
      OTHER,
    ],
  ])('when %s, it says so (or nothing)', async (_name, arrange, api, message) => {
    enrol();
    arrange();
    mount(stubApi(api));
    const button = screen.getByRole('button', { name: 'Unlock with Touch ID' });
    fireEvent.click(button);
    await waitFor(() =>
      expect(screen.getByRole('button', { name: 'Unlock with Touch ID' })).toHaveProperty(
        'disabled',
        false,
      ),
    );
    if (message) expect(screen.getByRole('alert').textContent).toBe(message);
    else expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the form', () => {
  it('submits with empty fields and reports the one credentials message', async () => {
    mount();
    const unlock = screen.getByRole('button', { name: 'Unlock' });
    expect(unlock).toHaveProperty('disabled', false);
    fireEvent.click(unlock);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(UNLOCK_FAILED));
  });

  it('shows the account-deleted notice until the next attempt', async () => {
    const engine = mount();
    act(() => {
      (engine as unknown as { setState(p: object): void }).setState({ accountDeleted: true });
    });
    expect(screen.getByRole('status').textContent).toBe('Your account was deleted.');
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(screen.queryByText('Your account was deleted.')).toBeNull());
  });

  it.each([
    ['123 456', '123456'],
    ['12-34-56', '123456'],
    ['ab12-cd34', 'ab12cd34'],
    ['123456789', '12345678'],
    ['\u0000१२३', ''],
  ])('keeps only ASCII letters and digits of the code %j', (typed, kept) => {
    expect(filterCode(typed)).toBe(kept);
  });
});
