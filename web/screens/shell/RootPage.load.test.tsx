// @vitest-environment jsdom
// When the shell's code is loaded, and how it is put on screen once the vault opens.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

const state = vi.hoisted(() => ({ lockState: 'locked' as 'locked' | 'unlocked', shellLoads: 0 }));

vi.mock('../../vault/provider', () => ({ useVault: () => ({ lockState: state.lockState }) }));
vi.mock('../auth/UnlockScreen', () => ({
  UnlockScreen: () => <input aria-label="Master password" />,
}));
vi.mock('./VaultShell', () => {
  state.shellLoads++;
  return { VaultShell: () => <h1>All Items</h1> };
});

import { RootPage } from './RootPage';

afterEach(cleanup);

describe('the shell behind the sign-in screen', () => {
  it('is loaded at the first key press on the form, not before, and shown without a fallback once there', async () => {
    const view = render(<RootPage pathname="/" />);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(state.shellLoads).toBe(0);

    fireEvent.keyDown(screen.getByLabelText('Master password'), { key: 'a' });
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(state.shellLoads).toBe(1);

    // Unlocked: the loaded shell is rendered in the very commit that follows, never the spinner
    // a suspended render would show while the rest of a large vault is decrypted.
    state.lockState = 'unlocked';
    view.rerender(<RootPage pathname="/" />);
    expect(screen.getByRole('heading', { name: 'All Items' })).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
  });
});
