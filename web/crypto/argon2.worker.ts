// One Argon2id derivation at a time, in a dedicated worker. Argon2id at the account's cost grows
// the crypto library's WebAssembly memory to more than 64 MiB, and a WebAssembly memory never
// shrinks: run on the page, that memory stays with the window for as long as it is open. Here it
// goes when the page ends the worker, once the key is derived.
import sodiumModule from 'libsodium-wrappers-sumo';

export interface DerivationRequest {
  id: number;
  input: Uint8Array;
  salt: Uint8Array;
  ops: number;
  mem: number;
}

export type DerivationAnswer = { id: number; key: Uint8Array } | { id: number; error: string };

interface WorkerScope {
  onmessage: ((event: MessageEvent<DerivationRequest>) => void) | null;
  postMessage(message: DerivationAnswer, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = (event) => {
  const { id, input, salt, ops, mem } = event.data;
  sodiumModule.ready
    .then(() => {
      const derived = sodiumModule.crypto_pwhash(
        32,
        input,
        salt,
        ops,
        mem,
        sodiumModule.crypto_pwhash_ALG_ARGON2ID13,
      );
      // A copy with a buffer of its own, so handing the buffer over never touches the library's.
      const key = new Uint8Array(derived);
      derived.fill(0);
      scope.postMessage({ id, key }, [key.buffer]);
    })
    .catch((err: unknown) => {
      scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
    })
    .finally(() => input.fill(0));
};
