export * from './errors';
export * from './tokens';
export * from './http';
export * from './wire';
export {
  VaultApiClient,
  encodeSegment,
  ACCOUNT_DELETE_TIMEOUT_MS,
  type DeleteAccountOptions,
} from './client';
export {
  classifyAccountDeleteFailure,
  accountDeletionMessage,
  runAccountDeletion,
  type AccountDeletionOps,
  type AccountDeletionInput,
  type AccountDeletionOutcome,
  type DeletionFailure,
} from './deletion';
export { accountDeletionOps, signIn, type SignInInput, type SignInResult } from './flows';
export {
  deriveLoginKeys,
  buildRegistration,
  registrationRequest,
  accountResetRequest,
  deviceLabel,
  deviceDescription,
  type LoginKeys,
  type RegistrationMaterial,
} from './auth';
export { API_BASE_URL, tokenStorage, api, resolveApiBaseUrl } from './config';
