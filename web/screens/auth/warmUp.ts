/**
 * Warms the key derivation once the screen has painted: loading the crypto library and the
 * warm-up hold the script thread for a moment, which must not delay the first frame of the form
 * the user is about to type into.
 */
export function warmUpAfterPaint(): () => void {
  let cancelled = false;
  let timer = 0;
  const frame = requestAnimationFrame(() => {
    timer = window.setTimeout(() => {
      if (cancelled) return;
      void import('../../crypto/account')
        .then((crypto) => (cancelled ? undefined : crypto.warmUpKdf()))
        .catch(() => undefined);
    }, 0);
  });
  return () => {
    cancelled = true;
    cancelAnimationFrame(frame);
    window.clearTimeout(timer);
  };
}
