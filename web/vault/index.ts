export * from './catalog';
export * from './search';
export * from './model';
export * from './import';
export { SESSION_CACHE_KEY, AUTO_LOCK_MINUTES_KEY, AUTO_LOCK_CHOSEN_KEY } from '../storedNames';
export {
  VaultEngine,
  type LockState,
  type VaultState,
  type EngineOptions,
  type EngineApi,
  type BiometricFacade,
  type DeviceMemory,
  type RegistrationResult,
  type CreatedOrg,
  type DeleteAccountInput,
} from './engine';
export {
  VaultProvider,
  useVault,
  sonnerNotifier,
  type VaultContextValue,
  type VaultProviderProps,
} from './provider';
export {
  browserPlatform,
  type Platform,
  type Notifier,
  type ChoiceNotice,
  type ClipboardAccess,
  type KeyValueStorage,
  type PageEvents,
  type Clock,
} from './platform';
export { syncVaultData, mergeSyncResponse } from './sync';
export {
  decodeItem,
  decodePersonalVault,
  decodeSharedVault,
  encryptPlain,
  SHARED_VAULT_PLACEHOLDER_NAME,
} from './codec';
