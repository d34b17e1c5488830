// Key material of organisations and their shared vaults. A shared vault key lives on the
// service only sealed: once per member (to the member's encryption public key) and once for
// the organisation (to its recovery public key), so anyone holding the key can give access.
import {
  encryptItem,
  fromBase64Url,
  generateSharingKeyPair,
  generateVaultKey,
  getSodium,
  ready,
  serializeEnvelope,
  shareUnwrapVaultKey,
  shareWrapVaultKey,
  toBase64Url,
} from '../crypto';

export type { KeyPair } from '../crypto';
import type { KeyPair } from '../crypto';

/** The part of a user keyset that opens sealed vault keys. */
export interface SealedKeyHolder {
  encryptionKeyPair: KeyPair;
}

export interface OrgRecovery {
  recoveryPublicKey: string;
  recoveryPrivateKey: string;
}

export interface OrgVaultMaterial {
  name: string;
  nameCt: string;
  keySealed: string;
  recoveryKeySealed: string;
  vaultKey: Uint8Array;
}

const VAULT_NAME_ITEM_ID = '__vault_name__';
const PLACEHOLDER_ID = 'new';

export async function buildOrgRecovery(): Promise<OrgRecovery> {
  const pair = await generateSharingKeyPair();
  const out = {
    recoveryPublicKey: toBase64Url(pair.publicKey),
    recoveryPrivateKey: toBase64Url(pair.privateKey),
  };
  // The private half exists only in the returned text, for the printed recovery kit.
  pair.privateKey.fill(0);
  return out;
}

export async function buildOrgVaultMaterial(
  name: string,
  ownPublicKey: Uint8Array,
  recoveryPublicKey: string,
): Promise<OrgVaultMaterial> {
  await ready();
  const vaultKey = await generateVaultKey();
  const nameCt = serializeEnvelope(
    await encryptItem(vaultKey, JSON.stringify({ name }), {
      vaultId: PLACEHOLDER_ID,
      itemId: VAULT_NAME_ITEM_ID,
    }),
  );
  const keySealed = await shareWrapVaultKey(vaultKey, ownPublicKey);
  const recoveryKeySealed = await shareWrapVaultKey(vaultKey, fromBase64Url(recoveryPublicKey));
  return { name, nameCt, keySealed, recoveryKeySealed, vaultKey };
}

export function openOrgVaultKey(keySealed: string, keyset: SealedKeyHolder): Promise<Uint8Array> {
  return Promise.resolve(shareUnwrapVaultKey(keySealed, keyset.encryptionKeyPair));
}

export function sealVaultKeyTo(vaultKey: Uint8Array, recipientPublicKey: string): Promise<string> {
  return Promise.resolve(shareWrapVaultKey(vaultKey, fromBase64Url(recipientPublicKey)));
}

export async function parseRecoveryPrivateKey(text: string): Promise<KeyPair> {
  await ready();
  const privateKey = fromBase64Url(text.trim());
  const publicKey = getSodium().crypto_scalarmult_base(privateKey);
  return { publicKey, privateKey };
}

export function openWithRecovery(recoveryKeySealed: string, pair: KeyPair): Promise<Uint8Array> {
  return Promise.resolve(shareUnwrapVaultKey(recoveryKeySealed, pair));
}
