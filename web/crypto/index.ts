export { ready, getSodium } from './sodium';
export type { Sodium } from './sodium';
export { toBase64Url, fromBase64Url, fromBase32, utf8ToBytes, bytesToUtf8 } from './encoding';
export {
  ENVELOPE_VERSION,
  ENVELOPE_ALG,
  aeadEncrypt,
  aeadDecrypt,
  serializeEnvelope,
  deserializeEnvelope,
} from './envelope';
export type { Envelope } from './envelope';
export { hkdf, sha1, hmacSha1, hmacSha256, hmacSha512 } from './hash';
export {
  SECRET_KEY_ALPHABET,
  SECRET_KEY_PLACEHOLDER,
  KDF_ALG,
  KDF_DEFAULT_OPS_LIMIT,
  KDF_DEFAULT_MEM_LIMIT,
  KDF_FLOOR_OPS_LIMIT,
  KDF_FLOOR_MEM_LIMIT,
  normalizeEmail,
  normalizeSecretKey,
  formatSecretKey,
  generateSecretKey,
  newKdfParams,
  assertAcceptableKdfParams,
  cryptoToWireKdf,
  wireToCryptoKdf,
  deriveMasterKey,
  deriveAccountUnlockKey,
  deriveAuthKey,
  warmUpKdf,
} from './account';
export type { KdfParams, WireKdfParams } from './account';
export { sealSecret, openSecret } from './send';
export type { SealedSecret, SendBlob, SendPassParams } from './send';
export {
  KEYSET_AD,
  VAULT_KEY_AD,
  KEYSET_FORMAT,
  generateUserKeyset,
  encryptKeyset,
  decryptKeyset,
  generateVaultKey,
  wrapVaultKey,
  unwrapVaultKey,
  generateSharingKeyPair,
  shareWrapVaultKey,
  shareUnwrapVaultKey,
  itemAssociatedData,
  encryptItem,
  decryptItem,
} from './keys';
export type { KeyPair, UserKeyset, ItemIds } from './keys';
export {
  PLACEHOLDER_ID,
  VAULT_NAME_ITEM_ID,
  FALLBACK_VAULT_NAME,
  createVaultMaterial,
  openPersonalVaultKey,
  encryptVaultName,
  decryptVaultName,
  encryptItemRecord,
  decryptItemRecord,
  decryptItemRecords,
  keysetPublicKeys,
} from './vaultMaterial';
export type { VaultMaterial, ItemCiphertext, ItemRecordResult } from './vaultMaterial';
export {
  DEFAULT_PASSWORD_OPTIONS,
  DEFAULT_PASSPHRASE_OPTIONS,
  AMBIGUOUS_CHARACTERS,
  STRENGTH_LEVELS,
  generatePassword,
  generatePassphrase,
  passwordEntropyBits,
  passphraseEntropyBits,
  estimateStrength,
} from './generators';
export type {
  PasswordOptions,
  PassphraseOptions,
  StrengthLabel,
  StrengthEstimate,
} from './generators';
export { EFF_SHORT_WORDLIST } from './wordlist';
export {
  DEFAULT_TOTP,
  generateTotp,
  totpTimeRemaining,
  parseOtpauthUri,
  parseAuthenticatorInput,
  authenticatorStorageValue,
  readStoredAuthenticator,
} from './totp';
export type { TotpConfig, TotpAlgorithm } from './totp';
