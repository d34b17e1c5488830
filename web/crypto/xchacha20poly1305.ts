// Sizes of XChaCha20-Poly1305 (IETF), the one symmetric cipher of the system. Both ways of
// opening an envelope (the library's wrapper and the direct heap path) check against these.
export const KEY_BYTES = 32;
export const NONCE_BYTES = 24;
/** The Poly1305 tag appended to every ciphertext. */
export const TAG_BYTES = 16;
