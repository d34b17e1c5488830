// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';

const vault = vi.hoisted(() => ({ lockState: 'locked' as 'locked' | 'unlocked' }));
vi.mock('../../vault/provider', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../vault/provider')>()),
  useVault: () => ({ lockState: vault.lockState }),
}));

import { sonnerNotifier } from '../../vault/provider';
import { LazyToaster } from './LazyToaster';

afterEach(cleanup);

const frames = () => act(() => new Promise((r) => setTimeout(r, 50)));
const area = () => screen.queryByRole('region', { name: /^Notifications/ });

// The notifier's "raised" mark is one per page, as the library is: the cases run in order.
describe('the notification area of the main page', () => {
  it('is not there at the sign-in screen while nothing is raised', async () => {
    const { container } = render(<LazyToaster />);
    await frames();
    expect(container.innerHTML).toBe('');
  });

  it('comes once the vault opens, with nothing raised yet', async () => {
    const view = render(<LazyToaster />);
    await frames();
    expect(area()).toBeNull();
    vault.lockState = 'unlocked';
    view.rerender(<LazyToaster />);
    // Not in the frame that shows the vault: after it.
    expect(area()).toBeNull();
    expect(await screen.findByRole('region', { name: /^Notifications/ })).toBeTruthy();
    vault.lockState = 'locked';
    view.rerender(<LazyToaster />);
    expect(area()).toBeTruthy();
  });

  it('comes with the first notification on a signed-out screen and shows those raised before it', async () => {
    const { container } = render(<LazyToaster />);
    expect(container.innerHTML).toBe('');
    sonnerNotifier.error('Sync failed', 'The service did not answer.');
    sonnerNotifier.success('Saved');
    expect(await screen.findByText('Sync failed')).toBeTruthy();
    expect(screen.getByText('The service did not answer.')).toBeTruthy();
    expect(await screen.findByText('Saved')).toBeTruthy();
    expect(area()).toBeTruthy();
  });
});
