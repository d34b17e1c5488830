// Sealing and opening a Send secret of the largest allowed size (102400 UTF-8 bytes).
// Goal: sealing without a pass phrase takes at most 20 ms.
import { bench, describe } from 'vitest';
import { openSecret, sealSecret } from '../web/crypto/send';
import { ready } from '../web/crypto/sodium';

const secret = 'x'.repeat(102_400);
await ready();
const plain = await sealSecret(secret);
const guarded = await sealSecret(secret, 'correct horse battery staple');

describe('send: 100 KB secret', () => {
  bench('seal without pass phrase', async () => {
    await sealSecret(secret);
  });
  bench('open without pass phrase', async () => {
    await openSecret(plain.blob, plain.keyFragment);
  });
  bench(
    'seal with pass phrase (Argon2id, 32 MiB)',
    async () => {
      await sealSecret(secret, 'correct horse battery staple');
    },
    { iterations: 5, time: 0 },
  );
  bench(
    'open with pass phrase (Argon2id, 32 MiB)',
    async () => {
      await openSecret(guarded.blob, guarded.keyFragment, 'correct horse battery staple');
    },
    { iterations: 5, time: 0 },
  );
});
