import { warmUpKdf } from '../../crypto';

/**
 * Warms the key derivation once the screen has painted: the warm-up holds the script thread for
 * a moment, which must not delay the first frame of the form the user is about to type into.
 */
export function warmUpAfterPaint(): () => void {
  let cancelled = false;
  let timer = 0;
  const frame = requestAnimationFrame(() => {
    timer = window.setTimeout(() => {
      if (!cancelled) void warmUpKdf().catch(() => undefined);
    }, 0);
  });
  return () => {
    cancelled = true;
    cancelAnimationFrame(frame);
    window.clearTimeout(timer);
  };
}
