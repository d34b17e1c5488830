import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';
import { useNotificationRaised, useVault } from '../../vault/provider';

// A missing chunk costs the notification area, never the page under it.
const Toaster = lazy(() =>
  import('./Toaster').then(
    (m): { default: () => ReactNode } => ({ default: m.Toaster }),
    () => ({ default: () => null }),
  ),
);

/**
 * The notification area of the main page. The signed-out screens show their messages in their
 * forms, so the library and its styles wait for a notification to show or for the vault to open
 * (its screens raise them directly), and then for the frame in hand to be out. A window left at
 * its sign-in screen does not hold them. Notifications raised before it mounts show when it does.
 */
export function LazyToaster() {
  const raised = useNotificationRaised();
  const unlocked = useVault().lockState === 'unlocked';
  const [wanted, setWanted] = useState(false);
  const due = raised || unlocked;
  useEffect(() => {
    if (!due || wanted) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setWanted(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [due, wanted]);
  return wanted ? (
    <Suspense fallback={null}>
      <Toaster />
    </Suspense>
  ) : null;
}
