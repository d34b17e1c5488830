// The auto-lock choices, apart from the item model: the signed-out page reads the stored limit
// before anything else of the vault has loaded, and must not pull in the item catalog for it.
export const AUTO_LOCK_OPTIONS: readonly number[] = [5, 15, 60, 1440, 10080];
export const DEFAULT_AUTO_LOCK_MINUTES = 10080;

export function autoLockLabel(minutes: number): string {
  if (minutes >= 1440) return `${minutes / 1440} day${minutes === 1440 ? '' : 's'}`;
  if (minutes >= 60) return `${minutes / 60} hr`;
  return `${minutes} min`;
}
