// The page's calls to the host's biometric commands. Outside the desktop host they answer
// "not available" / nothing without touching any host.
import { invokeHost, isDesktop } from './bridge';
import { BIOMETRIC_KEYS, COMMANDS } from './host-names';

export async function biometricAvailable(): Promise<boolean> {
  if (!isDesktop()) return false;
  try {
    return (await invokeHost(COMMANDS.biometricAvailable)) === true;
  } catch {
    return false;
  }
}

export async function biometricEnable(aukText: string): Promise<void> {
  if (!isDesktop()) return;
  await invokeHost(COMMANDS.biometricSet, { key: BIOMETRIC_KEYS.auk, value: aukText });
}

/** The unlock key text behind the gate; a refusal or a cancelled gate reads as null. */
export async function biometricUnlock(): Promise<string | null> {
  if (!isDesktop()) return null;
  try {
    const value = await invokeHost(COMMANDS.biometricGet, { key: BIOMETRIC_KEYS.auk });
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

export async function biometricSetRefreshToken(token: string): Promise<void> {
  if (!isDesktop()) return;
  await invokeHost(COMMANDS.biometricSet, { key: BIOMETRIC_KEYS.refreshToken, value: token });
}

export async function biometricGetRefreshToken(): Promise<string | null> {
  if (!isDesktop()) return null;
  try {
    const value = await invokeHost(COMMANDS.biometricGetPlain, {
      key: BIOMETRIC_KEYS.refreshToken,
    });
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

export async function biometricDisable(): Promise<void> {
  if (!isDesktop()) return;
  await invokeHost(COMMANDS.biometricClear);
}
