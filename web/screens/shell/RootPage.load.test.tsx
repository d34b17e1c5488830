// @vitest-environment jsdom
// When the shell's code is loaded, and how it is put on screen once the vault opens.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';

const state = vi.hoisted(() => ({
  lockState: 'locked' as 'locked' | 'unlocked',
  shellLoads: 0,
  shellMounts: 0,
}));

vi.mock('../../vault/provider', () => ({ useVault: () => ({ lockState: state.lockState }) }));
vi.mock('../auth/UnlockScreen', () => ({
  UnlockScreen: () => <input aria-label="Master password" />,
}));
vi.mock('./VaultShell', () => {
  state.shellLoads++;
  return {
    VaultShell: function VaultShell() {
      useEffect(() => {
        state.shellMounts++;
      }, []);
      return <h1>All Items</h1>;
    },
  };
});

// Each case gets the page as freshly loaded: no shell module yet.
async function freshRootPage() {
  vi.resetModules();
  return (await import('./RootPage')).RootPage;
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

beforeEach(() => {
  state.lockState = 'locked';
  state.shellLoads = 0;
  state.shellMounts = 0;
});
afterEach(cleanup);

describe('the shell behind the sign-in screen', () => {
  it('is loaded at the first key press on the form, not before, and shown without a fallback once there', async () => {
    const RootPage = await freshRootPage();
    const view = render(<RootPage pathname="/" />);
    await settle();
    expect(state.shellLoads).toBe(0);

    fireEvent.keyDown(screen.getByLabelText('Master password'), { key: 'a' });
    await settle();
    expect(state.shellLoads).toBe(1);

    // Unlocked: the loaded shell is rendered in the very commit that follows, never the spinner
    // a suspended render would show while the rest of a large vault is decrypted.
    state.lockState = 'unlocked';
    view.rerender(<RootPage pathname="/" />);
    expect(screen.getByRole('heading', { name: 'All Items' })).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('opened before its code is there (a session reopened on load), waits for it and then stays mounted', async () => {
    const RootPage = await freshRootPage();
    state.lockState = 'unlocked';
    const view = render(<RootPage pathname="/" />);
    expect(screen.getByRole('status')).toBeTruthy();
    expect(await screen.findByRole('heading', { name: 'All Items' })).toBeTruthy();
    expect(state.shellMounts).toBe(1);
    // Every change of the vault's state renders the root again; the shell, and whatever dialog
    // the user has open in it, must stay where it is.
    view.rerender(<RootPage pathname="/" />);
    await settle();
    view.rerender(<RootPage pathname="/" />);
    expect(screen.getByRole('heading', { name: 'All Items' })).toBeTruthy();
    expect(state.shellMounts).toBe(1);
  });
});
