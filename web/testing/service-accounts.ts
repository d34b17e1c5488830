// Accounts and one-time codes for tests that run against the real service.
import { expect } from 'vitest';
import { DEFAULT_TOTP, encryptVaultName, generateTotp } from '../crypto';
import {
  ApiError,
  MemoryTokenStorage,
  VaultApiClient,
  buildRegistration,
  registrationRequest,
  type RegistrationMaterial,
} from '../api';

/** A client with its own in-memory session against the given service. */
export function newClient(baseUrl: string) {
  const storage = new MemoryTokenStorage();
  return { storage, client: new VaultApiClient({ baseUrl, storage }) };
}

export interface Account {
  email: string;
  password: string;
  reg: RegistrationMaterial;
  client: VaultApiClient;
  storage: MemoryTokenStorage;
  deviceId: string;
  vaultId: string;
}

let counter = 0;
/** A new account with its first vault named, signed in on its own client. */
export async function registerAccount(
  baseUrl: string,
  password = 'correct horse battery staple',
): Promise<Account> {
  const email = `user${++counter}.${Date.now()}@example.com`;
  const { client, storage } = newClient(baseUrl);
  const reg = await buildRegistration(email, password);
  const session = await client.register(registrationRequest(email, reg));
  const created = await client.createVault({
    nameCt: reg.firstVault.nameCt,
    keyWrapped: reg.firstVault.keyWrapped,
    position: 0,
  });
  await client.updateVault(created.id, {
    nameCt: await encryptVaultName('Personal', reg.firstVault.vaultKey, created.id),
  });
  return {
    email,
    password,
    reg,
    client,
    storage,
    deviceId: session.device!.id,
    vaultId: created.id,
  };
}

/** The error a call fails with; a call that succeeds fails the test. */
export function failure(promise: Promise<unknown>): Promise<ApiError & Record<string, unknown>> {
  return promise.then(
    () => {
      throw new Error('expected the call to fail');
    },
    (e) => e,
  );
}

const STEP_MS = 30_000;
const lastStep = new Map<string, number>();

/**
 * A one-time code the service has not accepted yet. It refuses a step used before and accepts
 * one step of clock skew either way, so a second code within one step uses the next step's
 * code, and a third waits for the clock.
 */
export async function freshCode(secret: string): Promise<string> {
  for (;;) {
    const now = Date.now();
    const current = Math.floor(now / STEP_MS);
    const step = Math.max(current, (lastStep.get(secret) ?? -Infinity) + 1);
    if (step <= current + 1) {
      lastStep.set(secret, step);
      return generateTotp({ secret, ...DEFAULT_TOTP }, step * STEP_MS);
    }
    await new Promise((r) => setTimeout(r, STEP_MS - (now % STEP_MS) + 50));
  }
}

/** A well-formed code that matches none of the steps the service would accept now. */
export async function wrongCode(secret: string): Promise<string> {
  const now = Date.now();
  const near = await Promise.all(
    [-1, 0, 1].map((d) => generateTotp({ secret, ...DEFAULT_TOTP }, now + d * STEP_MS)),
  );
  return ['000000', '111111', '222222', '333333'].find((c) => !near.includes(c))!;
}

/** Turns the second factor on; resolves to its secret (the backup codes go to `onBackupCodes`). */
export async function enableMfa(
  account: Account,
  onBackupCodes: (codes: string[]) => void = () => {},
): Promise<string> {
  const setup = await account.client.mfaSetup();
  expect(setup.secret).toMatch(/^[A-Z2-7]+=*$/);
  expect(setup.qrDataUri).toMatch(/^data:image\//);
  const { backupCodes } = await account.client.mfaEnable(await freshCode(setup.secret));
  expect(backupCodes.length).toBeGreaterThan(0);
  onBackupCodes(backupCodes);
  return setup.secret;
}
