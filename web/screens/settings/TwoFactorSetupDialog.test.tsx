// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { mountOverEngine } from '../../testing/vault-screen';
import { TwoFactorSetupDialog, type TwoFactorApi } from './TwoFactorSetupDialog';

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock('../notifications', () => ({ toast }));

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const SETUP = { secret: 'JBSWY3DPEHPK3PXP', qrDataUri: 'data:image/png;base64,AAAA' };

function mountSetup(client: TwoFactorApi, onClose = vi.fn()) {
  const mounted = mountOverEngine(<TwoFactorSetupDialog open onClose={onClose} client={client} />);
  return { ...mounted, onClose };
}

const enableButton = () => screen.getByRole('button', { name: 'Enable two-factor' });

describe('scan step', () => {
  it('shows the QR image and secret, keeps only six digits, and needs all six', async () => {
    const { clipboard, notifier } = mountSetup({
      mfaSetup: async () => SETUP,
      mfaEnable: async () => ({ backupCodes: [] }),
    });
    const img = await screen.findByRole('img', { name: 'Two-factor QR code' });
    expect(img.getAttribute('src')).toBe(SETUP.qrDataUri);
    const code = screen.getByLabelText('Enter the 6-digit code');
    fireEvent.change(code, { target: { value: '12a345' } });
    expect(code).toHaveProperty('value', '12345');
    expect(enableButton()).toHaveProperty('disabled', true);
    fireEvent.change(code, { target: { value: '1234567' } });
    expect(code).toHaveProperty('value', '123456');
    expect(enableButton()).toHaveProperty('disabled', false);

    await act(async () => fireEvent.click(screen.getByTestId('mfa-secret')));
    await waitFor(() => expect(clipboard.text).toBe(SETUP.secret));
    expect(notifier.log.at(-1)).toMatch(/^success: Secret copied/);
  });

  it('says so under the field when the code does not verify', async () => {
    const { engine } = mountSetup({
      mfaSetup: async () => SETUP,
      mfaEnable: async () => {
        throw new Error('Invalid code');
      },
    });
    fireEvent.change(await screen.findByLabelText('Enter the 6-digit code'), {
      target: { value: '000000' },
    });
    await act(async () => fireEvent.click(enableButton()));
    expect(screen.getByRole('alert').textContent).toBe(
      'That code did not verify. Enter the current 6-digit code.',
    );
    expect(engine.getState().mfaEnabled).toBe(false);
  });

  it('closes with a notification when setup cannot start', async () => {
    const { onClose } = mountSetup({
      mfaSetup: async () => {
        throw new Error('down');
      },
      mfaEnable: async () => ({ backupCodes: [] }),
    });
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(toast.error).toHaveBeenCalledWith('Could not start 2FA setup');
  });
});

describe('backup step', () => {
  it('shows the codes once, marks two-factor on, copies them line by line', async () => {
    const codes = ['aaaa-1111', 'bbbb-2222', 'cccc-3333'];
    const enable = vi.fn(async () => ({ backupCodes: codes }));
    const { engine, clipboard, onClose } = mountSetup({
      mfaSetup: async () => SETUP,
      mfaEnable: enable,
    });
    fireEvent.change(await screen.findByLabelText('Enter the 6-digit code'), {
      target: { value: '123456' },
    });
    await act(async () => fireEvent.click(enableButton()));
    expect(enable).toHaveBeenCalledWith('123456');
    await screen.findByText('Two-factor is on');
    expect(engine.getState().mfaEnabled).toBe(true);
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(codes);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy codes' })));
    await waitFor(() => expect(clipboard.text).toBe(codes.join('\n')));
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalled();
  });
});
