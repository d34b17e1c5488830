// The vault engine's public entry: the item model and catalog, search and duplicates, import,
// the engine and its React binding. Codecs, the sync merge, storage and the engine's parts are
// in ./internal, for the engine's own modules, benchmarks and tests.
export * from './catalog';
export * from './search';
export * from './model';
export * from './import';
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
export type { EditConflict, VaultNotices } from './notices';
export {
  VaultProvider,
  useVault,
  type VaultContextValue,
  type VaultProviderProps,
} from './provider';
export type {
  Platform,
  Notifier,
  ChoiceNotice,
  ClipboardAccess,
  KeyValueStorage,
  PageEvents,
  Clock,
} from './platform';
