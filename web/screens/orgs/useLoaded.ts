import { useCallback, useEffect, useState } from 'react';

export interface Loaded<T> {
  /** The last answer; null until the first one arrives (or after a failure). */
  value: T | null;
  failed: boolean;
  /** Loads again, keeping the current value on screen until the answer arrives. */
  reload: () => void;
  /**
   * Applies a change the service has confirmed to the value on screen at once, and loads again
   * behind it. An answer to a load started before the change is dropped: it could bring back
   * what the change replaced.
   */
  patch: (change: (value: T) => T) => void;
}

/**
 * Loads when mounted, whenever `load` changes and on `reload`. An answer that arrives after a
 * newer load started, or after the component went away, is dropped.
 */
export function useLoaded<T>(load: () => Promise<T>): Loaded<T> {
  const [state, setState] = useState<{ value: T | null; failed: boolean }>({
    value: null,
    failed: false,
  });
  const [round, setRound] = useState(0);
  useEffect(() => {
    let current = true;
    load().then(
      (value) => {
        if (current) setState({ value, failed: false });
      },
      () => {
        if (current) setState({ value: null, failed: true });
      },
    );
    return () => {
      current = false;
    };
  }, [load, round]);
  const reload = useCallback(() => setRound((r) => r + 1), []);
  const patch = useCallback((change: (value: T) => T) => {
    setState((s) => (s.value === null ? s : { ...s, value: change(s.value) }));
    setRound((r) => r + 1);
  }, []);
  return { ...state, reload, patch };
}
