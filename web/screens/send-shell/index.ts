// What the Send page and the receive page share: the frame around them, their styles, and the
// lazily loaded sealing code.
export { SendShell } from './SendShell';
export { loadSendCrypto, preloadSendCryptoWhenIdle } from './sendCrypto';
