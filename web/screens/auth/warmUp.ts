import { afterFirstInteraction } from '../../vault/firstInteraction';

/**
 * Warms the key derivation once the user starts on the form: loading the crypto library and the
 * warm-up hold the script thread for a moment and grow the library's memory to the derivation's
 * size, which a form nobody touches has no use for.
 */
export function warmUpWhenUsed(): () => void {
  let cancelled = false;
  const cancel = afterFirstInteraction(() => {
    void import('../../crypto/account')
      .then((crypto) => (cancelled ? undefined : crypto.warmUpKdf()))
      .catch(() => undefined);
  });
  return () => {
    cancelled = true;
    cancel();
  };
}
