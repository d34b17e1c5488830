// Send: one-off encrypted secrets shared as links. Sealing and opening them is the crypto
// core's (`sealSecret`, `openSecret` from web/crypto).
export {
  createSend,
  getSendMeta,
  viewSend,
  SendGoneError,
  setSendHttpClient,
  type CreateSendRequest,
  type CreateSendResponse,
  type SendMeta,
  type SendMetaResult,
  type ViewSendResponse,
} from './client';
export { sendBaseUrl } from './http';
export { buildSendLink, idFromPathname, keyFromHash } from './link';
export {
  SECRET_MAX_BYTES,
  MAX_VIEWS_CEILING,
  VIEW_CHOICES,
  EXPIRY_OPTIONS,
  DEFAULT_EXPIRY_SECONDS,
  secretByteLength,
  type ExpiryOption,
} from './limits';
export { expiresInWords, absoluteTime, viewsLabel, sizeLabel } from './format';
export { stashPrefill, takePrefill, PREFILL_STORAGE_KEY } from './prefill';
export {
  deriveSendForm,
  createErrorMessage,
  type SendFormInput,
  type SendFormDerived,
} from './form';
