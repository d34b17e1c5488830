// @vitest-environment jsdom
// How the sign-up steps change: the step that is left slides out and takes no input meanwhile,
// the next one enters after it with its field focused, and with reduced motion asked for the
// change is immediate.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryTokenStorage } from '../../api';
import { VaultEngine, type EngineApi } from '../../vault';
import { VaultProvider } from '../../vault/provider';
import { SignUpFlow } from './SignUpFlow';

// The one media query the motion library asks, switchable by the test.
const reducedMotion = {
  matches: false,
  listeners: new Set<(e: { matches: boolean }) => void>(),
  set(on: boolean) {
    this.matches = on;
    for (const l of this.listeners) l({ matches: on });
  },
};

beforeAll(() => {
  window.matchMedia = ((query: string) => ({
    media: query,
    get matches() {
      return query.includes('reduce') && reducedMotion.matches;
    },
    addListener: (l: (e: { matches: boolean }) => void) => reducedMotion.listeners.add(l),
    removeListener: (l: (e: { matches: boolean }) => void) => reducedMotion.listeners.delete(l),
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) =>
      reducedMotion.listeners.add(l),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) =>
      reducedMotion.listeners.delete(l),
    onchange: null,
    dispatchEvent: () => true,
  })) as unknown as typeof window.matchMedia;
});

afterEach(() => {
  cleanup();
  act(() => reducedMotion.set(false));
});

function mount() {
  const fail = () => Promise.reject(new Error('service not reached'));
  const api = new Proxy({} as EngineApi, { get: () => fail });
  const engine = new VaultEngine({
    api,
    tokenStorage: new MemoryTokenStorage(),
    isDesktop: () => true,
    lockBridge: async () => () => undefined,
  });
  render(
    <VaultProvider engine={engine}>
      <SignUpFlow onGoToUnlock={() => {}} onKitShown={() => {}} onDone={() => {}} />
    </VaultProvider>,
  );
}

const heading = (name: string) => screen.queryByRole('heading', { name });
const stepOf = (name: string) => heading(name)?.closest('.signup-slide') ?? null;

function continueWith(email: string) {
  fireEvent.change(screen.getByLabelText('Email'), { target: { value: email } });
  fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
}

describe('changing steps', () => {
  it('slides the email step out, inert, before the password step enters focused', async () => {
    mount();
    continueWith('ann@example.com');
    const leaving = stepOf('Create your account');
    expect(leaving).not.toBeNull();
    expect(leaving!.hasAttribute('data-leaving')).toBe(true);
    expect(leaving!.hasAttribute('inert')).toBe(true);
    expect(heading('Choose a master password')).toBeNull();

    await waitFor(() => expect(heading('Choose a master password')).not.toBeNull(), {
      timeout: 3000,
    });
    expect(heading('Create your account')).toBeNull();
    await waitFor(() =>
      expect(document.activeElement).toBe(screen.getByLabelText('Master password')),
    );
    expect(stepOf('Choose a master password')!.hasAttribute('inert')).toBe(false);
  });

  it('goes back to the email step with the typed email kept', async () => {
    mount();
    continueWith('ann@example.com');
    await waitFor(() => expect(heading('Choose a master password')).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await waitFor(() => expect(heading('Create your account')).not.toBeNull());
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ann@example.com');
  });

  it('changes at once when reduced motion is asked for', () => {
    act(() => reducedMotion.set(true));
    mount();
    continueWith('ann@example.com');
    expect(heading('Create your account')).toBeNull();
    expect(heading('Choose a master password')).not.toBeNull();
  });
});
