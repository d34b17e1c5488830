// Device memory: the email and Secret Key remembered on this device so that only the master
// password has to be typed at the next unlock. None of these functions ever raises.
import { isDesktop } from './bridge';
import { desktopDeviceStore, normaliseEmail } from './secure-store';
import { localGet, localRemove, localSet } from './local';

import { DEVICE_EMAIL_KEY as EMAIL, DEVICE_SECRET_KEY_KEY as SECRET_KEY } from '../storedNames';

export async function rememberSecretKey(email: string, secretKey: string): Promise<void> {
  if (isDesktop()) {
    try {
      await desktopDeviceStore.rememberSecretKey(email, secretKey);
    } catch {
      // The keyring refused; the user simply types the Secret Key again next time.
    }
    return;
  }
  localSet(SECRET_KEY, secretKey);
  localSet(EMAIL, normaliseEmail(email));
}

export async function rememberedSecretKey(): Promise<string | null> {
  if (isDesktop()) {
    try {
      return await desktopDeviceStore.rememberedSecretKey();
    } catch {
      return null;
    }
  }
  return localGet(SECRET_KEY);
}

export async function rememberedEmail(): Promise<string | null> {
  if (isDesktop()) {
    try {
      return await desktopDeviceStore.rememberedEmail();
    } catch {
      return null;
    }
  }
  return localGet(EMAIL);
}

/** On the desktop this clears every keyring entry, which also ends the stored session. */
export async function forgetDevice(): Promise<void> {
  if (isDesktop()) {
    try {
      await desktopDeviceStore.forget();
    } catch {
      // Nothing more can be done from here.
    }
    return;
  }
  localRemove(SECRET_KEY);
  localRemove(EMAIL);
}
