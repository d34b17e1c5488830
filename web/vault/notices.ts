// The words and buttons the user sees for what the vault engine reports. The engine and its
// operations report events as values; this binding turns them into notifications.
import { CLIPBOARD_CLEAR_MS } from './clipboard';
import type { DecryptedItem } from './model';
import type { Notifier } from './platform';

/** An edit that met a newer copy on the service; nothing is written until one side is chosen. */
export interface EditConflict {
  itemId: string;
  /** The service's current copy. */
  server: DecryptedItem;
  /** Shows the service's copy and drops the edit. */
  takeServer(): void;
  /** Writes the edit over the service's copy. Failures are not reported: the next sync shows what the service kept. */
  keepMine(): Promise<void>;
}

/** What the engine tells the user about; every member is a fact, never a text. */
export interface VaultNotices {
  copied(label: string): void;
  clipboardUnavailable(): void;
  autoLocked(): void;
  readOnlyVault(vaultId: string): void;
  renameNotPermitted(vaultId: string): void;
  editConflict(conflict: EditConflict): void;
}

export const CONFLICT_CHOICE_MS = 15_000;

/** The provider's notifications for the engine's events. */
export function notifierNotices(notifier: Notifier): VaultNotices {
  return {
    copied: (label) =>
      notifier.success(
        `${label} to clipboard`,
        `Clears automatically in ${CLIPBOARD_CLEAR_MS / 1000} seconds.`,
      ),
    clipboardUnavailable: () => notifier.error('Clipboard unavailable'),
    autoLocked: () => notifier.info('Vault locked', 'Auto-locked after inactivity.'),
    readOnlyVault: () => notifier.error('This vault is read-only'),
    renameNotPermitted: () => notifier.error('You do not have permission to rename this vault'),
    editConflict: (conflict) =>
      notifier.choice({
        message: 'This item changed on another device',
        description: 'Choose which version to keep.',
        durationMs: CONFLICT_CHOICE_MS,
        actionLabel: 'Take server',
        cancelLabel: 'Keep mine',
        onAction: () => conflict.takeServer(),
        onCancel: () => void conflict.keepMine(),
      }),
  };
}
