// Forwards the host's "Lock Now" (the tray menu) to the page.
import { isDesktop, loadBridge } from './bridge';
import { LOCK_EVENT } from './host-names';

export { LOCK_EVENT };

/** Subscribes to the host's lock event; resolves to the function that ends the subscription. */
export async function initDesktopLockBridge(onLock: () => void): Promise<() => void> {
  if (!isDesktop()) return () => {};
  const ipc = await loadBridge();
  const unlisten = ipc.listen(LOCK_EVENT, () => onLock());
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    unlisten();
  };
}
