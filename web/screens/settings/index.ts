export { SettingsDialog } from './SettingsDialog';
export { DeleteAccountDialog } from './DeleteAccountDialog';
export { TwoFactorSetupDialog } from './TwoFactorSetupDialog';
