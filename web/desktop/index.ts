export { isDesktop, invokeHost, type CommandError, type QuilloxIpc } from './bridge';
export {
  secureStore,
  KeychainTokenStorage,
  desktopDeviceStore,
  type SecureKey,
} from './secure-store';
export { rememberSecretKey, rememberedSecretKey, rememberedEmail, forgetDevice } from './device';
export { initDesktopLockBridge, LOCK_EVENT } from './lock';
// The host's biometric commands as the page calls them. `biometricAvailable` here is the session
// function (it also covers the browser path); the bare host query is `biometricBridge.biometricAvailable`.
export * as biometricBridge from './biometric-bridge';
export {
  biometricEnable,
  biometricUnlock,
  biometricSetRefreshToken,
  biometricGetRefreshToken,
  biometricDisable,
} from './biometric-bridge';
export {
  BiometricSessionExpired,
  BiometricUnsupportedError,
  desktopBiometricGate,
  biometricAvailable,
  hasBiometric,
  biometricEmail,
  enableBiometric,
  biometricAuk,
  updateStoredRefreshToken,
  disableBiometric,
  type BiometricRecord,
} from './biometric';
