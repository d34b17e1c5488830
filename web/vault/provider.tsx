// The React binding of the vault engine: one engine per provider, its state published through
// context. All behaviour lives in the engine; this file only subscribes and forwards.
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { toast } from 'sonner';
import { VaultEngine, type EngineOptions, type VaultState } from './engine';
import { pageClipboard } from './clipboard';
import { browserPlatform, type Notifier } from './platform';

export const sonnerNotifier: Notifier = {
  success: (message, description) =>
    void toast.success(message, description ? { description } : undefined),
  error: (message, description) =>
    void toast.error(message, description ? { description } : undefined),
  info: (message, description) => void toast(message, description ? { description } : undefined),
  choice: (n) =>
    void toast(n.message, {
      description: n.description,
      duration: n.durationMs,
      action: { label: n.actionLabel, onClick: () => n.onAction() },
      cancel: { label: n.cancelLabel, onClick: () => n.onCancel() },
    }),
};

// Every engine member is bound to its engine, so screens may pass them around freely. The key
// order is the published contract: screens and their tests enumerate it.
function publish(engine: VaultEngine, s: VaultState) {
  return {
    lockState: s.lockState,
    email: s.email,
    mfaEnabled: s.mfaEnabled,
    setMfaEnabled: engine.setMfaEnabled,
    autoLockMinutes: s.autoLockMinutes,
    setAutoLockMinutes: engine.setAutoLockMinutes,
    vaults: s.data.vaults,
    items: s.data.items,
    orgs: s.data.orgs,
    syncing: s.syncing,
    register: engine.register,
    unlock: engine.unlock,
    completeAccountReset: engine.completeAccountReset,
    lock: engine.lock,
    revealSecretKey: engine.revealSecretKey,
    biometricAvailable: s.biometricAvailable,
    enableBiometricUnlock: engine.enableBiometricUnlock,
    biometricUnlock: engine.biometricUnlock,
    disableBiometricUnlock: engine.disableBiometricUnlock,
    savedSecretKey: engine.savedSecretKey,
    deleteAccount: engine.deleteAccount,
    accountDeleted: s.accountDeleted,
    clearAccountDeleted: engine.clearAccountDeleted,
    createItem: engine.createItem,
    justCreatedItemId: s.justCreatedItemId,
    clearJustCreated: engine.clearJustCreated,
    updateItem: engine.updateItem,
    toggleFavorite: engine.toggleFavorite,
    archiveItem: engine.archiveItem,
    trashItem: engine.trashItem,
    restoreItem: engine.restoreItem,
    createVault: engine.createVault,
    renameVault: engine.renameVault,
    createOrg: engine.createOrg,
    createOrgVault: engine.createOrgVault,
    importItems: engine.importItems,
    copyToClipboard: engine.copyToClipboard,
    refresh: engine.sync,
    currentDeviceId: s.currentDeviceId,
  };
}

export type VaultContextValue = ReturnType<typeof publish>;

const VaultContext = createContext<VaultContextValue | null>(null);

export interface VaultProviderProps {
  children?: ReactNode;
  /** Overrides of the engine's facilities (tests, embedders); the page's own by default. */
  options?: EngineOptions;
  /** A ready-made engine; takes precedence over `options`. */
  engine?: VaultEngine;
}

export function VaultProvider({ children, options, engine: given }: VaultProviderProps) {
  const [engine] = useState(
    () =>
      given ??
      new VaultEngine({
        platform: browserPlatform(sonnerNotifier),
        // The page's one clipboard, unless the embedder brings its own facilities.
        ...(options?.platform ? {} : { clipboard: pageClipboard() }),
        ...options,
      }),
  );
  const state = useSyncExternalStore(engine.subscribe, engine.getState, engine.getState);
  useEffect(() => {
    void engine.start();
    return () => engine.stop();
  }, [engine]);
  const value = useMemo(() => publish(engine, state), [engine, state]);
  return <VaultContext.Provider value={value}>{children}</VaultContext.Provider>;
}

export function useVault(): VaultContextValue {
  const value = useContext(VaultContext);
  if (!value) throw new Error('useVault must be used within a VaultProvider');
  return value;
}
