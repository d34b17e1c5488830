import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';

// A missing chunk costs the notification area, never the page under it.
const Toaster = lazy(() =>
  import('./Toaster').then(
    (m): { default: () => ReactNode } => ({ default: m.Toaster }),
    () => ({ default: () => null }),
  ),
);

/**
 * The notification area of a page whose first screen raises no notification: the library and
 * its styles load once the first frame is out, so they do not hold up that frame. Notifications
 * raised meanwhile show when it mounts.
 */
export function LazyToaster() {
  const [wanted, setWanted] = useState(false);
  useEffect(() => {
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setWanted(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, []);
  return wanted ? (
    <Suspense fallback={null}>
      <Toaster />
    </Suspense>
  ) : null;
}
