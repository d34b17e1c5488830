// Builds the toolkit's floor (bench/webkit-floor.c) into `dir` for the desktop benchmarks that
// launch it beside the app, and returns the binary's path.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { repoRoot } from '../tests/desktop/lib/harness.mjs';

export function buildWebkitFloor(dir) {
  const binary = join(dir, 'webkit-floor');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], {
    encoding: 'utf8',
  });
  execFileSync('cc', ['-O2', '-o', binary, join(repoRoot, 'bench/webkit-floor.c'), ...flags.trim().split(/\s+/)]);
  return binary;
}
