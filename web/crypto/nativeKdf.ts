// Builds and runs the native libsodium reference program (native/kdf.c) for cross-checks.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface NativeKdf {
  pwhash(input: Uint8Array, salt: Uint8Array, ops: number, mem: number): string;
  hkdf(ikm: Uint8Array, salt: Uint8Array, info: Uint8Array, length: number): string;
  dispose(): void;
}

const hexOf = (b: Uint8Array) => Buffer.from(b).toString('hex');

export function buildNativeKdf(): NativeKdf {
  const dir = mkdtempSync(join(tmpdir(), 'quillox-kdf-'));
  const exe = join(dir, 'kdf');
  const source = join(import.meta.dirname ?? __dirname, 'native', 'kdf.c');
  execFileSync('cc', ['-O2', '-o', exe, source, '-lsodium'], { stdio: 'pipe' });
  const run = (args: string[]) => execFileSync(exe, args, { encoding: 'utf8' }).trim();
  return {
    pwhash: (input, salt, ops, mem) =>
      run(['pwhash', hexOf(input), hexOf(salt), String(ops), String(mem)]),
    hkdf: (ikm, salt, info, length) =>
      run(['hkdf', hexOf(ikm), hexOf(salt), hexOf(info), String(length)]),
    dispose: () => rmSync(dir, { recursive: true, force: true }),
  };
}
