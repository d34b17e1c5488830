import { useCallback, useRef, useState } from 'react';

/**
 * One action of a screen at a time. A second press while a request runs would send it twice (two
 * invitations, two organisations), and a disabled button only takes effect at the next render, so
 * the guard is checked at the press itself; `busy` is what the screen shows meanwhile. The work
 * handles its own failures: whatever it throws reaches the caller.
 */
export function useExclusive(): {
  busy: boolean;
  exclusive: (work: () => Promise<void>) => Promise<void>;
} {
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const exclusive = useCallback(async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, exclusive };
}
