// @vitest-environment jsdom
// The deletion dialog over a real engine whose deletion outcome each case sets: which fields it
// asks for, when the button is active, what goes with the request and what each refusal shows.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import type { AccountDeletionOutcome } from '../../api';
import { mountOverEngine, seedState } from '../../testing/vault-screen';
import type { DeleteAccountInput } from '../../vault';
import { DeleteAccountDialog } from './DeleteAccountDialog';

afterEach(cleanup);

const SAVED = 'QX-AAAAAA-BBBBBB-CCCCC-DDDDD-EEEEE';

function mountDialog({
  saved = SAVED as string | null,
  outcomes = [] as AccountDeletionOutcome[],
  onClose = vi.fn(),
} = {}) {
  const calls: DeleteAccountInput[] = [];
  const mounted = mountOverEngine(<DeleteAccountDialog open onClose={onClose} />, {
    device: {
      rememberedSecretKey: async () => saved,
      rememberedEmail: async () => 'ann@example.com',
      forgetDevice: async () => undefined,
    },
    prepare: (engine) => {
      seedState(engine, { email: 'ann@example.com' });
      engine.deleteAccount = async (input) => {
        calls.push(input);
        return outcomes.shift() ?? { ok: true };
      };
    },
  });
  return { ...mounted, calls, onClose };
}

const submit = () => screen.getByRole('button', { name: 'Delete my account permanently' });
const type = (label: string, value: string) =>
  fireEvent.change(screen.getByLabelText(label), { target: { value } });

async function fillBasics() {
  type('Master password', 'hunter22');
  type('Type DELETE to confirm', 'DELETE');
}

describe('the form', () => {
  it('names the account and uses the saved Secret Key without asking for it', async () => {
    const { calls } = mountDialog();
    await screen.findByText(/Deleting ann@example.com permanently removes/);
    expect(screen.queryByLabelText('Secret Key')).toBeNull();
    expect(screen.queryByLabelText('2FA code')).toBeNull();
    await fillBasics();
    await act(async () => fireEvent.click(submit()));
    expect(calls).toEqual([{ masterPassword: 'hunter22', secretKey: SAVED, mfaCode: undefined }]);
  });

  it('asks for the Secret Key before the button can be pressed when none is saved', async () => {
    const { calls } = mountDialog({ saved: null });
    const key = await screen.findByLabelText('Secret Key');
    screen.getByText('This device has no Secret Key saved. It is in your Emergency Kit.');
    await fillBasics();
    expect(submit()).toHaveProperty('disabled', true);
    fireEvent.change(key, { target: { value: ' QX-TYPED ' } });
    expect(submit()).toHaveProperty('disabled', false);
    await act(async () => fireEvent.click(submit()));
    expect(calls[0].secretKey).toBe('QX-TYPED');
  });
});

describe('refusals', () => {
  it('reveals the code field on "mfa_required", empties it on a wrong code, sends it once shown', async () => {
    const { calls } = mountDialog({
      outcomes: [
        {
          ok: false,
          reason: 'mfa_required',
          message: 'Enter the 6-digit code from your authenticator app to continue.',
        },
        {
          ok: false,
          reason: 'invalid_mfa_code',
          message: 'That code is not correct. Try the current code. Nothing was deleted.',
        },
      ],
    });
    await fillBasics();
    await act(async () => fireEvent.click(submit()));
    const code = await screen.findByLabelText('2FA code');
    expect(screen.getByRole('alert').textContent).toBe(
      'Enter the 6-digit code from your authenticator app to continue.',
    );
    await waitFor(() => expect(document.activeElement).toBe(code));
    expect(submit()).toHaveProperty('disabled', true);
    fireEvent.change(code, { target: { value: '12 34-56' } });
    expect(code).toHaveProperty('value', '123456');
    await act(async () => fireEvent.click(submit()));
    expect(calls[1].mfaCode).toBe('123456');
    expect(code).toHaveProperty('value', '');
    expect(screen.getByRole('alert').textContent).toBe(
      'That code is not correct. Try the current code. Nothing was deleted.',
    );
  });

  it.each([
    ['invalid_credentials', 'Master password or Secret Key is incorrect. Nothing was deleted.'],
    ['network', 'Cannot reach Quillox. Check your connection. Nothing was deleted.'],
    [
      'sole_owner',
      'You own an organization alone. Transfer ownership or remove its other members first.',
    ],
  ])('shows the message of "%s" and stays open', async (reason, message) => {
    const { onClose } = mountDialog({ outcomes: [{ ok: false, reason, message }] });
    await fillBasics();
    await act(async () => fireEvent.click(submit()));
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(screen.queryByLabelText('2FA code')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(submit()).toHaveProperty('disabled', false);
  });

  it('cannot be closed or cancelled while the request runs', async () => {
    let finish: (o: AccountDeletionOutcome) => void = () => undefined;
    const onClose = vi.fn();
    mountOverEngine(<DeleteAccountDialog open onClose={onClose} />, {
      device: {
        rememberedSecretKey: async () => SAVED,
        rememberedEmail: async () => null,
        forgetDevice: async () => undefined,
      },
      prepare: (engine) => {
        engine.deleteAccount = () => new Promise((r) => (finish = r));
      },
    });
    await fillBasics();
    await act(async () => fireEvent.click(submit()));
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveProperty('disabled', true);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish({ ok: false, reason: 'server', message: 'later' }));
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveProperty('disabled', false);
  });
});
