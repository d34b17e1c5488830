// The names the page and the desktop host both spell. Each must match src/lib/bridge_names.h,
// where the host defines them; host-names.test.ts reads that header and fails when they differ.

/** The object the host's bridge script defines on every page it gives the bridge to. */
export const BRIDGE_OBJECT = '__QUILLOX_IPC__';
/** The script message handler the bridge script posts to. */
export const BRIDGE_HANDLER = 'quillox';
/** The page function the host calls to deliver its events. */
export const EVENT_DISPATCHER = '__QUILLOX_IPC_DISPATCH__';

/**
 * The service base URL the host read at start, defined on every page it serves before the
 * page's scripts run.
 */
export const SERVICE_URL_GLOBAL = '__QUILLOX_SERVICE_URL__';

/** The host's "Lock Now" (tray menu). */
export const LOCK_EVENT = 'ryn://lock';

/** The host commands, by the name the page sends. */
export const COMMANDS = {
  secureGet: 'secure_get',
  secureSet: 'secure_set',
  secureDelete: 'secure_delete',
  secureList: 'secure_list',
  secureClear: 'secure_clear',
  biometricAvailable: 'biometric_available',
  biometricSet: 'biometric_set',
  biometricGet: 'biometric_get',
  biometricGetPlain: 'biometric_get_plain',
  biometricDelete: 'biometric_delete',
  biometricClear: 'biometric_clear',
} as const;

/**
 * The only names the secure storage commands accept, in the order the host lists and clears
 * them. They name keyring entries already on users' machines: never rename one.
 */
export const SECURE_KEYS = [
  'refreshToken',
  'accessToken',
  'accessExpiresAt',
  'deviceId',
  'secretKey',
  'email',
  'cacheKeyWrapped',
] as const;

export type SecureKey = (typeof SECURE_KEYS)[number];

/** The names the biometric commands accept: the account unlock key and the refresh token. */
export const BIOMETRIC_KEYS = { auk: 'auk', refreshToken: 'rt' } as const;
