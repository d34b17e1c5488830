// The crypto library is most of the pages' weight; loading it after the first paint keeps the
// form usable at once. Both pages start the load as they mount and await it when needed.
type SendCrypto = typeof import('../../crypto/send');

let loading: Promise<SendCrypto> | null = null;

export function loadSendCrypto(): Promise<SendCrypto> {
  if (!loading) {
    loading = import('../../crypto/send');
    // A failed load (network) may be retried by the next call.
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

/**
 * Starts the load once the page has painted and gone idle: evaluating the library holds the
 * main thread for a while, which must not delay the form's first frame or the first keystrokes.
 * Returns a cancel function for effect clean-up.
 */
export function preloadSendCryptoWhenIdle(): () => void {
  const start = () => void loadSendCrypto().catch(() => undefined);
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(start, { timeout: 500 });
    return () => window.cancelIdleCallback(id);
  }
  const timer = window.setTimeout(start, 100);
  return () => window.clearTimeout(timer);
}
