// The engine's implementation pieces, for its own modules, benchmarks and tests. Screens use
// the public entry (./index) and `useVault`.
export { syncVaultData, mergeSyncResponse, orgCursors, type SyncApi } from './sync';
export {
  decodeItem,
  decodePersonalVault,
  decodeSharedVault,
  encryptPlain,
  sortVaults,
  SHARED_VAULT_PLACEHOLDER_NAME,
} from './codec';
export { browserPlatform, globalClock, silentNotifier } from './platform';
export { sonnerNotifier } from './provider';
export { notifierNotices, CONFLICT_CHOICE_MS } from './notices';
export { ClipboardService, pageClipboard, CLIPBOARD_CLEAR_MS } from './clipboard';
export {
  InactivityTimer,
  readAutoLockSetting,
  writeAutoLockSetting,
  type InactivityOptions,
} from './autoLock';
export { BackgroundSync, SYNC_INTERVAL_MS, FOCUS_SYNC_MIN_MS } from './backgroundSync';
export { SessionCache, type CachedSession } from './sessionCache';
export { VaultSession, pageBiometric, type SessionDeps } from './session';
export { VaultOperations, ReadOnlyVaultError, type RenameOutcome } from './operations';
export type { VaultCore } from './state';
