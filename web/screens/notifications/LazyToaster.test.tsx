// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { sonnerNotifier } from '../../vault/provider';
import { LazyToaster } from './LazyToaster';

afterEach(cleanup);

describe('the notification area loaded after the first frame', () => {
  it('is absent from the first render and shows the notifications raised before it came', async () => {
    const { container } = render(<LazyToaster />);
    expect(container.innerHTML).toBe('');
    sonnerNotifier.error('Sync failed', 'The service did not answer.');
    sonnerNotifier.success('Saved');
    expect(await screen.findByText('Sync failed')).toBeTruthy();
    expect(screen.getByText('The service did not answer.')).toBeTruthy();
    expect(await screen.findByText('Saved')).toBeTruthy();
    expect(screen.getByRole('region', { name: /^Notifications/ })).toBeTruthy();
  });
});
