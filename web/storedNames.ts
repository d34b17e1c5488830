// Every name that ends up in stored data: page storage keys, and the labels bound into
// ciphertexts and key derivations. Vaults, keyrings and browsers written by earlier versions
// hold these exact texts, so a rename here loses data (a key no longer found, a ciphertext
// that no longer opens). Never rename; add a new versioned name beside the old one instead.
// (The host's secret-store key names live with the desktop bridge.)

// ---- page storage keys ----------------------------------------------------------------------

/** Local storage: the colour theme, "dark" or "light". */
export const THEME_KEY = 'theme';
/** Local storage: the chosen auto-lock limit in minutes, decimal. */
export const AUTO_LOCK_MINUTES_KEY = 'ryn.autolock.minutes';
/** Local storage: "1" once the user has chosen an auto-lock limit. */
export const AUTO_LOCK_CHOSEN_KEY = 'ryn.autolock.chosen';
/** Session storage (plain browser only): the session that a reload reopens. */
export const SESSION_CACHE_KEY = 'quillox.session.v1';
/** Session storage: a secret handed from the item view to the send page, read once. */
export const SEND_PREFILL_KEY = 'quillox.send.prefill';
/** Local storage (plain browser only): the Secret Key remembered on this device. */
export const DEVICE_SECRET_KEY_KEY = 'ryn.device.secretKey';
/** Local storage (plain browser only): the email remembered on this device. */
export const DEVICE_EMAIL_KEY = 'ryn.device.email';
/** Local storage: "1" while biometric unlock is enrolled inside the desktop host. */
export const BIOMETRIC_DESKTOP_ENROLLED_KEY = 'ryn.biometric.desktop.v1';
/** Local storage: the email the desktop biometric enrolment belongs to. */
export const BIOMETRIC_DESKTOP_EMAIL_KEY = 'ryn.biometric.desktop.email';
/** Local storage (plain browser only): the WebAuthn enrolment record. */
export const BIOMETRIC_BROWSER_RECORD_KEY = 'ryn.biometric.v1';

// ---- labels bound into ciphertexts (associated data) --------------------------------------

/** The keyset envelope under the account unlock key. */
export const KEYSET_AD = 'ryn.keyset.v1';
/** A personal vault key wrapped under the user key. */
export const VAULT_KEY_AD = 'ryn.vaultkey.v1';
/** Prefix of an item's (and a vault name's) associated data, before its identifiers. */
export const ITEM_AD_PREFIX = 'ryn.item.v1';
/** A Send's sealed content. */
export const SEND_AD = 'quillox.send.v1';

// ---- key-derivation labels (HKDF info) --------------------------------------------------------

/** The account unlock key, from the master key and the Secret Key. */
export const AUK_INFO = 'ryn.auk.v1';
/** The authentication key sent at sign-in. */
export const AUTH_INFO = 'ryn.auth.v1';
/** A Send's key when a pass phrase is mixed in. */
export const SEND_PASS_INFO = 'quillox.send.pass.v1';
/** The key that wraps the account unlock key behind the browser biometric gate. */
export const BIOMETRIC_AUK_INFO = 'ryn.biometric.auk.v1';
/** The key that wraps the refresh token behind the browser biometric gate. */
export const BIOMETRIC_RT_INFO = 'ryn.biometric.rt.v1';
