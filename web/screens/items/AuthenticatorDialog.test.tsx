// @vitest-environment jsdom
// The authenticator dialog's own rules: what enables saving, what is stored, what a failed
// save says, and a QR decoding that outlives the dialog it was started in.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { AuthenticatorDialog, SAVE_FAILED } from './AuthenticatorDialog';

const KEY = 'JBSWY3DPEHPK3PXP';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function mount(onSave = vi.fn(async () => undefined)) {
  const onClose = vi.fn();
  const view = render(
    <AuthenticatorDialog open replacing={false} onSave={onSave} onClose={onClose} />,
  );
  const input = () => screen.getByLabelText('Paste the setup key or QR link') as HTMLInputElement;
  const save = () =>
    screen.getByRole('button', { name: 'Save authenticator' }) as HTMLButtonElement;
  return { ...view, onSave, onClose, input, save };
}

describe('the authenticator dialog', () => {
  it.each([
    ['a bare key', 'jbsw y3dp ehpk 3pxp', KEY, 'Authenticator ready'],
    [
      'an 8-digit link',
      `otpauth://totp/Bank:ann?secret=${KEY}&digits=8&issuer=Bank`,
      `otpauth://totp/Bank:ann?secret=${KEY}&digits=8&period=30&algorithm=SHA1&issuer=Bank`,
      'Bank · ann',
    ],
  ])('stores %s in its stored form', async (_, typed, stored, who) => {
    const { input, save, onSave } = mount();
    expect(save().disabled).toBe(true);
    fireEvent.change(input(), { target: { value: typed } });
    expect(screen.getByText(who)).toBeTruthy();
    await act(async () => save().click());
    expect(onSave).toHaveBeenCalledWith(stored);
  });

  it('names what is wrong with a typed setup and keeps saving off', () => {
    const { input, save } = mount();
    fireEvent.change(input(), { target: { value: 'otpauth://hotp/x?secret=' + KEY } });
    expect(screen.getByRole('alert').textContent).toBe(
      'Counter-based (HOTP) codes are not supported',
    );
    expect(save().disabled).toBe(true);
  });

  it('says the save failed and stays open with the setup', async () => {
    const { input, save, onClose } = mount(vi.fn(async () => Promise.reject(new Error('offline'))));
    fireEvent.change(input(), { target: { value: KEY } });
    await act(async () => save().click());
    expect(screen.getByRole('alert').textContent).toBe(SAVE_FAILED);
    expect(input().value).toBe(KEY);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('ignores a decoding that finishes after the dialog was closed', async () => {
    let finish: (bitmap: unknown) => void = () => undefined;
    vi.stubGlobal('createImageBitmap', () => new Promise((resolve) => (finish = resolve)));
    // No 2D context here, so the old decoding ends in a failure once its bitmap arrives.
    const context = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    const onSave = vi.fn(async () => undefined);
    const onClose = vi.fn();
    const { rerender } = render(
      <AuthenticatorDialog open replacing={false} onSave={onSave} onClose={onClose} />,
    );
    const picker = screen.getByLabelText('QR screenshot file');
    fireEvent.change(picker, {
      target: { files: [new File([new Uint8Array(4)], 'qr.png', { type: 'image/png' })] },
    });
    await screen.findByRole('button', { name: 'Reading QR code' });
    act(() => screen.getByRole('button', { name: 'Cancel' }).click());
    expect(onClose).toHaveBeenCalled();
    rerender(
      <AuthenticatorDialog open={false} replacing={false} onSave={onSave} onClose={onClose} />,
    );
    rerender(<AuthenticatorDialog open replacing={false} onSave={onSave} onClose={onClose} />);
    // The old decoding now fails (no canvas here); the new opening must not hear of it.
    await act(async () => finish({ width: 10, height: 10, close: () => undefined }));
    await waitFor(() =>
      expect(screen.getByRole('button', { name: 'Upload QR screenshot' })).toBeTruthy(),
    );
    expect(screen.queryByRole('alert')).toBeNull();
    context.mockRestore();
  });
});
