export { isDesktop, invokeHost, type CommandError, type QuilloxIpc } from './bridge';
export {
  secureStore,
  KeychainTokenStorage,
  desktopDeviceStore,
  type SecureKey,
} from './secure-store';
export { rememberSecretKey, rememberedSecretKey, rememberedEmail, forgetDevice } from './device';
export { initDesktopLockBridge, LOCK_EVENT } from './lock';
export * as biometricBridge from './biometric-bridge';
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
