// Another device of the same account, from Node, through the web client's own modules: it makes
// the account, stores items, turns on two-factor sign-in and revokes devices, the way a browser
// session would. Bundled for Node at test time by ./client.mjs.
import type { VaultApiClient } from "../../../web/api";
import { DEFAULT_TOTP, generateTotp } from "../../../web/crypto";
import { newItemFromTemplate } from "../../../web/vault/catalog";
import { parseImport } from "../../../web/vault/import";
import type { VaultEngine } from "../../../web/vault/engine";
import { nodeEngine } from "../../../web/testing/node-engine";

export interface OtherDevice {
  email: string;
  secretKey: string;
  engine: VaultEngine;
  api: VaultApiClient;
}

export async function createAccount(
  origin: string,
  email: string,
  password: string,
): Promise<OtherDevice> {
  const { engine, api } = nodeEngine(origin);
  const kit = await engine.register(email, password);
  return { email: kit.email, secretKey: kit.secretKey, engine, api };
}

/** Stores a login in the account's first vault; `fields` by field key (username, password…). */
export async function addLogin(
  device: OtherDevice,
  title: string,
  fields: Record<string, string>,
): Promise<string> {
  const plain = newItemFromTemplate("login", title);
  for (const f of plain.sections[0].fields)
    if (f.key in fields) f.value = fields[f.key];
  const vaultId = device.engine.getState().data.vaults[0].id;
  return (await device.engine.createItem("login", vaultId, plain)).id;
}

/** Turns two-factor sign-in on; returns the authenticator secret and the time step it used. */
export async function enableTwoFactor(
  device: OtherDevice,
): Promise<{ secret: string; step: number }> {
  const { secret } = await device.api.mfaSetup();
  const now = Date.now();
  await device.api.mfaEnable(
    await generateTotp({ ...DEFAULT_TOTP, secret }, now),
  );
  return { secret, step: Math.floor(now / 30_000) };
}

/** The code of a given 30-second time step. */
export function totpAt(secret: string, step: number): Promise<string> {
  return generateTotp({ ...DEFAULT_TOTP, secret }, step * 30_000 + 1_000);
}

export async function devices(device: OtherDevice) {
  return device.api.listDevices();
}

export async function revokeDevice(device: OtherDevice, id: string) {
  return device.api.revokeDevice(id);
}

/**
 * Imports `count` logins into the account's first vault (as a Bitwarden CSV, through the
 * import's own batching); for benchmarks of a large vault.
 */
export async function importLogins(
  device: OtherDevice,
  count: number,
): Promise<number> {
  const lines = [
    "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp",
  ];
  for (let i = 0; i < count; i++) {
    lines.push(
      `,,login,Site ${i},,,0,https://site${i}.example.com/login,user${i}@example.org,pw-${i}-secret,`,
    );
  }
  const parse = parseImport("bitwarden-csv", lines.join("\n") + "\n");
  const vaultId = device.engine.getState().data.vaults[0].id;
  const targets = Object.fromEntries(
    parse.vaults.map((v) => [
      v.sourceId,
      { kind: "existing" as const, vaultId },
    ]),
  );
  const report = await device.engine.importItems(parse, targets, new Set());
  return report.imported;
}
