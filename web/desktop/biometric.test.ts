import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { hmacSha256, ready, toBase64Url } from '../crypto';
import {
  BiometricSessionExpired,
  BiometricUnsupportedError,
  biometricAuk,
  biometricAvailable,
  biometricBridge,
  biometricEmail,
  disableBiometric,
  enableBiometric,
  hasBiometric,
  updateStoredRefreshToken,
} from './index';
import { installFakeHost, removeFakeHost } from '../testing/fake-host';

const AUK = new Uint8Array(32).map((_, i) => i + 1);

// Node rather than jsdom: jsdom's encoders hand out byte arrays of another realm, which the
// crypto library refuses. Local storage is the only page facility these functions need.
class MemoryStorage {
  private data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, String(v));
  }
  removeItem(k: string) {
    this.data.delete(k);
  }
}
let localStorage: MemoryStorage;

beforeAll(() => ready());

beforeEach(() => {
  localStorage = new MemoryStorage();
  vi.stubGlobal('localStorage', localStorage);
});

afterEach(() => {
  removeFakeHost();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('bridge functions', () => {
  it('answer "not available" outside the desktop host without calling anything', async () => {
    expect(await biometricBridge.biometricAvailable()).toBe(false);
    expect(await biometricBridge.biometricUnlock()).toBeNull();
    expect(await biometricBridge.biometricGetRefreshToken()).toBeNull();
    await expect(biometricBridge.biometricEnable('x')).resolves.toBeUndefined();
    await expect(biometricBridge.biometricSetRefreshToken('x')).resolves.toBeUndefined();
    await expect(biometricBridge.biometricDisable()).resolves.toBeUndefined();
  });

  it('read failures as false or null, and let write failures through', async () => {
    const host = installFakeHost();
    host.invoke = async () => {
      throw { message: 'host down' };
    };
    expect(await biometricBridge.biometricAvailable()).toBe(false);
    expect(await biometricBridge.biometricUnlock()).toBeNull();
    expect(await biometricBridge.biometricGetRefreshToken()).toBeNull();
    await expect(biometricBridge.biometricEnable('x')).rejects.toEqual({ message: 'host down' });
    await expect(biometricBridge.biometricSetRefreshToken('x')).rejects.toEqual({
      message: 'host down',
    });
    await expect(biometricBridge.biometricDisable()).rejects.toEqual({ message: 'host down' });
  });
});

describe('desktop path', () => {
  it('on a host without a gate: unavailable, and an unlock is a cancelled gate', async () => {
    installFakeHost();
    expect(await biometricAvailable()).toBe(false);
    expect(hasBiometric()).toBe(false);
    const err = await biometricAuk().catch((e) => e);
    expect(err).toBeInstanceOf(DOMException);
    expect(err).toMatchObject({ name: 'NotAllowedError', message: 'Biometric unlock cancelled' });
  });

  it('on a host with a gate: enrol, unlock, update the token, disable', async () => {
    const host = installFakeHost();
    host.biometricGate = true;
    expect(await biometricAvailable()).toBe(true);
    await enableBiometric('ann@x.io', AUK, 'rt-1');
    expect(host.biometric.get('auk')).toBe(toBase64Url(AUK));
    expect(hasBiometric()).toBe(true);
    expect(biometricEmail()).toBe('ann@x.io');
    expect(await biometricAuk()).toEqual({ auk: AUK, refreshToken: 'rt-1' });

    await updateStoredRefreshToken(AUK, 'rt-2');
    expect((await biometricAuk()).refreshToken).toBe('rt-2');

    host.gateAnswer = false;
    await expect(biometricAuk()).rejects.toMatchObject({ name: 'NotAllowedError' });
    host.gateAnswer = true;

    disableBiometric();
    expect(biometricEmail()).toBeNull();
    await vi.waitFor(() => expect(hasBiometric()).toBe(false));
    expect(host.biometric.size).toBe(0);
  });

  it('does not mark the device enrolled when the host refuses to keep the key', async () => {
    const host = installFakeHost();
    host.biometricGate = true;
    const keep = host.invoke;
    host.invoke = async (command, args) => {
      if (command === 'biometric_set') throw { message: 'biometric: store refused' };
      return keep(command, args);
    };
    await expect(enableBiometric('ann@x.io', AUK, 'rt')).rejects.toEqual({
      message: 'biometric: store refused',
    });
    expect(hasBiometric()).toBe(false);
    expect(biometricEmail()).toBeNull();
  });

  it('raises the expired session when the gate has no refresh token', async () => {
    const host = installFakeHost();
    host.biometricGate = true;
    host.biometric.set('auk', toBase64Url(AUK));
    await expect(biometricAuk()).rejects.toBeInstanceOf(BiometricSessionExpired);
  });

  it('reads an unlock key that is not base64url as a cancelled gate', async () => {
    const host = installFakeHost();
    host.biometricGate = true;
    host.biometric.set('auk', 'not base64!');
    host.biometric.set('rt', 'rt');
    await expect(biometricAuk()).rejects.toMatchObject({ name: 'NotAllowedError' });
  });
});

// A platform authenticator cannot exist here; this one answers the PRF with HMAC over a
// per-credential secret, which is what a real one does in spirit.
function installAuthenticator(options: { prf?: boolean; create?: boolean } = {}) {
  const secret = new Uint8Array(32).fill(7);
  const calls = { create: [] as unknown[], get: [] as unknown[] };
  const credentials = {
    async create(opts: CredentialCreationOptions) {
      calls.create.push(opts);
      if (options.create === false) return null;
      return { rawId: new Uint8Array([9, 8, 7, 6]).buffer };
    },
    async get(opts: CredentialRequestOptions) {
      calls.get.push(opts);
      const salt = (
        opts.publicKey as unknown as { extensions: { prf: { eval: { first: Uint8Array } } } }
      ).extensions.prf.eval.first;
      return {
        getClientExtensionResults: () =>
          options.prf === false
            ? {}
            : { prf: { results: { first: hmacSha256(secret, salt).buffer } } },
      };
    },
  };
  vi.stubGlobal('navigator', { credentials });
  vi.stubGlobal('PublicKeyCredential', {
    isUserVerifyingPlatformAuthenticatorAvailable: async () => true,
  });
  return { calls, secret };
}

describe('browser path', () => {
  it('is unavailable without WebAuthn, and with a failing platform query', async () => {
    expect(await biometricAvailable()).toBe(false);
    installAuthenticator();
    expect(await biometricAvailable()).toBe(true);
    vi.stubGlobal('PublicKeyCredential', {
      isUserVerifyingPlatformAuthenticatorAvailable: async () => {
        throw new Error('nope');
      },
    });
    expect(await biometricAvailable()).toBe(false);
  });

  it('enrols with the expected credential options and unlocks again', async () => {
    const { calls } = installAuthenticator();
    await enableBiometric('ann@x.io', AUK, 'rt-1');
    const created = (calls.create[0] as { publicKey: Record<string, unknown> }).publicKey;
    expect(created).toMatchObject({
      rp: { id: 'localhost', name: 'Quillox' },
      user: { name: 'ann@x.io', displayName: 'ann@x.io' },
      pubKeyCredParams: [
        { type: 'public-key', alg: -7 },
        { type: 'public-key', alg: -257 },
      ],
      authenticatorSelection: {
        authenticatorAttachment: 'platform',
        residentKey: 'discouraged',
        userVerification: 'required',
      },
      attestation: 'none',
      timeout: 60000,
      extensions: { prf: {} },
    });
    const record = JSON.parse(localStorage.getItem('ryn.biometric.v1')!);
    expect(record).toMatchObject({ v: 1, email: 'ann@x.io', credentialId: 'CQgHBg' });
    expect(JSON.stringify(record)).not.toContain('rt-1');
    expect(hasBiometric()).toBe(true);
    expect(biometricEmail()).toBe('ann@x.io');

    expect(await biometricAuk()).toEqual({ auk: AUK, refreshToken: 'rt-1' });
    const asked = (calls.get[1] as { publicKey: Record<string, unknown> }).publicKey;
    expect(asked).toMatchObject({
      rpId: 'localhost',
      allowCredentials: [{ type: 'public-key', transports: ['internal'] }],
      userVerification: 'required',
      timeout: 60000,
    });

    await updateStoredRefreshToken(AUK, 'rt-2');
    const updated = JSON.parse(localStorage.getItem('ryn.biometric.v1')!);
    expect({ ...updated, rt: undefined }).toEqual({ ...record, rt: undefined });
    expect((await biometricAuk()).refreshToken).toBe('rt-2');

    disableBiometric();
    expect(hasBiometric()).toBe(false);
    await expect(biometricAuk()).rejects.toThrow(
      'No biometric credential is enrolled on this device',
    );
  });

  it('reports a cancelled enrolment and an authenticator without PRF', async () => {
    installAuthenticator({ create: false });
    await expect(enableBiometric('a@b.c', AUK, 'rt')).rejects.toThrow(
      'Biometric enrollment was cancelled',
    );
    installAuthenticator({ prf: false });
    await expect(enableBiometric('a@b.c', AUK, 'rt')).rejects.toBeInstanceOf(
      BiometricUnsupportedError,
    );
    expect(hasBiometric()).toBe(false);
  });

  it('fails to decrypt when the authenticator answers differently', async () => {
    const { secret } = installAuthenticator();
    await enableBiometric('a@b.c', AUK, 'rt');
    secret.fill(8);
    await expect(biometricAuk()).rejects.toThrow();
  });

  it.each([
    ['not JSON', '{'],
    ['version 2', { v: 2, email: 'a', credentialId: 'a', salt: 'a', nonce: 'a', ct: 'a', rt: 'a' }],
    [
      'a numeric salt',
      { v: 1, email: 'a', credentialId: 'a', salt: 5, nonce: 'a', ct: 'a', rt: 'a' },
    ],
    ['a missing field', { v: 1, email: 'a', credentialId: 'a', salt: 'a', nonce: 'a', ct: 'a' }],
    ['null', null],
  ])('treats a record with %s as no record', async (_label, record) => {
    localStorage.setItem(
      'ryn.biometric.v1',
      typeof record === 'string' ? record : JSON.stringify(record),
    );
    expect(hasBiometric()).toBe(false);
    expect(biometricEmail()).toBeNull();
    await expect(updateStoredRefreshToken(AUK, 'rt')).resolves.toBeUndefined();
    expect(localStorage.getItem('ryn.biometric.v1')).toBe(
      typeof record === 'string' ? record : JSON.stringify(record),
    );
  });
});
