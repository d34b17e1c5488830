// The page's copies of the host's names against the host's own definitions: a name changed on
// one side only would leave the page calling commands, keys or events the host does not know.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  BIOMETRIC_KEYS,
  BRIDGE_HANDLER,
  BRIDGE_OBJECT,
  COMMANDS,
  EVENT_DISPATCHER,
  LOCK_EVENT,
  SECURE_KEYS,
  SERVICE_URL_GLOBAL,
} from './host-names';

const header = readFileSync(resolve(__dirname, '../../src/lib/bridge_names.h'), 'utf8');

/** Every `inline constexpr std::string_view kName = "value";` of the header, by name. */
function hostStrings(text: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const m of text.matchAll(/inline constexpr std::string_view (k\w+) = "([^"]*)";/g)) {
    out.set(m[1], m[2]);
  }
  return out;
}

const strings = hostStrings(header);
const commandBlock = header.match(/namespace command \{([\s\S]*?)\}\s*\/\/ namespace command/);

describe('names shared with the desktop host', () => {
  it('reads the host header', () => {
    expect(strings.size).toBeGreaterThan(0);
    expect(commandBlock).not.toBeNull();
  });

  it.each([
    ['kBridgeHandler', BRIDGE_HANDLER],
    ['kBridgeObject', BRIDGE_OBJECT],
    ['kEventDispatcher', EVENT_DISPATCHER],
    ['kLockEvent', LOCK_EVENT],
    ['kServiceUrlGlobal', SERVICE_URL_GLOBAL],
    ['kBiometricAuk', BIOMETRIC_KEYS.auk],
    ['kBiometricRefreshToken', BIOMETRIC_KEYS.refreshToken],
  ])('%s', (hostName, pageValue) => {
    expect(strings.get(hostName)).toBe(pageValue);
  });

  it('has the same commands, under the same names', () => {
    const host = [...hostStrings(commandBlock![1]).entries()].map(
      ([k, v]) => [k.charAt(1).toLowerCase() + k.slice(2), v] as const,
    );
    expect(Object.fromEntries(host)).toEqual(COMMANDS);
  });

  it('accepts the same secret names, in the same order', () => {
    const list = header.match(/kSecureKeys\{([^}]*)\}/);
    expect(list).not.toBeNull();
    const host = [...list![1].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
    expect(host).toEqual([...SECURE_KEYS]);
  });
});
