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
