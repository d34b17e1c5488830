// The React binding of the vault engine: one engine per provider, its state published through
// context. All behaviour lives in the engine; this file only subscribes and forwards. The engine
// (and the crypto library under it) is loaded apart from the page: in the background once the
// page has painted, at once when a cached session is to be reopened, and at the latest when an
// operation is called.
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import type { EngineOptions, VaultEngine, VaultState } from './engine';
import { pageClipboard } from './clipboard';
import { isDesktop as pageIsDesktop } from '../desktop/bridge';
import { LazyEngine, startState, type EngineOperations } from './lazyEngine';
import { browserPlatform, type Notifier } from './platform';
import { afterFirstInteraction } from './firstInteraction';

// The notification library loads with the first notification, not with the page: the sign-in
// form has none to show. One promise, so notifications keep the order they were raised in; the
// notification area shows those raised before it mounted.
let sonner: Promise<typeof import('sonner')> | null = null;
function withToast(show: (toast: (typeof import('sonner'))['toast']) => void): void {
  raiseNotified();
  sonner ??= import('sonner').catch((e: unknown) => {
    sonner = null;
    throw e;
  });
  void sonner.then(({ toast }) => show(toast)).catch(() => undefined);
}

// Whether the page has raised a notification yet: the notification area, and its library, are
// not loaded for a page that has none to show.
let notified = false;
const notifiedListeners = new Set<() => void>();
function raiseNotified(): void {
  if (notified) return;
  notified = true;
  for (const listener of [...notifiedListeners]) listener();
}
function subscribeNotified(listener: () => void): () => void {
  notifiedListeners.add(listener);
  return () => notifiedListeners.delete(listener);
}
const readNotified = () => notified;

/** True once a notification has been raised through the page's notifier. */
export function useNotificationRaised(): boolean {
  return useSyncExternalStore(subscribeNotified, readNotified, readNotified);
}

export const sonnerNotifier: Notifier = {
  success: (message, description) =>
    withToast((toast) => toast.success(message, description ? { description } : undefined)),
  error: (message, description) =>
    withToast((toast) => toast.error(message, description ? { description } : undefined)),
  info: (message, description) =>
    withToast((toast) => toast(message, description ? { description } : undefined)),
  choice: (n) =>
    withToast((toast) =>
      toast(n.message, {
        description: n.description,
        duration: n.durationMs,
        action: { label: n.actionLabel, onClick: () => n.onAction() },
        cancel: { label: n.cancelLabel, onClick: () => n.onCancel() },
      }),
    ),
};

// Every operation is bound and keeps its identity for the provider's life, before and after the
// engine has loaded, so screens may pass them around freely. The key order is the published
// contract: screens and their tests enumerate it.
function publish(engine: EngineOperations, s: VaultState) {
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
    opening: s.opening,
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
  const [lazy] = useState(() => {
    const platform = options?.platform ?? browserPlatform(sonnerNotifier);
    const create = async () => {
      const { VaultEngine } = await import('./engine');
      return new VaultEngine({
        platform,
        // The page's one clipboard, unless the embedder brings its own facilities.
        ...(options?.platform ? {} : { clipboard: pageClipboard() }),
        ...options,
      });
    };
    const before = startState({
      isDesktop: options?.isDesktop ?? pageIsDesktop,
      sessionStorage: platform.sessionStorage,
      localStorage: platform.localStorage,
    });
    return new LazyEngine(create, given ? given.getState() : before, given);
  });
  const state = useSyncExternalStore(lazy.subscribe, lazy.getState, lazy.getState);
  useEffect(() => {
    lazy.start();
    return () => lazy.stop();
  }, [lazy]);
  // Loaded when the user starts on the page, so the sign-in form paints without it and a form
  // left alone does not hold it; any operation called earlier loads it on the spot.
  useEffect(() => afterFirstInteraction(() => void lazy.load().catch(() => undefined)), [lazy]);
  const value = useMemo(() => publish(lazy.operations, state), [lazy, state]);
  return <VaultContext.Provider value={value}>{children}</VaultContext.Provider>;
}

export function useVault(): VaultContextValue {
  const value = useContext(VaultContext);
  if (!value) throw new Error('useVault must be used within a VaultProvider');
  return value;
}
