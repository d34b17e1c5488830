// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { EmergencyKit } from './EmergencyKit';

const KIT = {
  signInAddress: 'https://vault.example.com',
  email: 'ann@example.com',
  secretKey: 'QX-ABCDEF-GHJKMN-PQRST-VWXYZ-23456',
};

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('EmergencyKit', () => {
  it('lets the user on only after a print was started, even a cancelled one', async () => {
    const print = vi.spyOn(window, 'print').mockImplementation(() => undefined);
    const onContinue = vi.fn();
    render(<EmergencyKit kit={KIT} onContinue={onContinue} />);
    const saved = screen.getByRole('button', { name: 'I have saved my kit' });
    expect(saved).toHaveProperty('disabled', true);
    expect(screen.getByText('Print or save the kit to continue.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Print or save as PDF' }));
    expect(print).toHaveBeenCalledTimes(1);
    expect(saved).toHaveProperty('disabled', false);
    expect(screen.queryByText('Print or save the kit to continue.')).toBeNull();
    fireEvent.click(saved);
    expect(onContinue).toHaveBeenCalledTimes(1);
  });

  it('shows a placeholder until the QR image is in, then the sheet with the three values', async () => {
    render(<EmergencyKit kit={KIT} onContinue={() => undefined} />);
    expect(screen.queryByRole('img', { name: 'Secret Key QR code' })).toBeNull();
    const img = await waitFor(() => screen.getByRole('img', { name: 'Secret Key QR code' }));
    expect(img.getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    expect(img.getAttribute('width')).toBe('160');
    const sheet = screen.getByRole('region', { name: 'Emergency Kit' });
    expect(sheet.textContent).toContain(KIT.secretKey);
    expect(sheet.textContent).toContain(KIT.signInAddress);
    expect(sheet.textContent).toContain(KIT.email);
  });
});
