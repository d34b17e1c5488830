import { useState } from 'react';
import { Clock, FingerprintPattern, Lock, ShieldCheck, TriangleAlert } from 'lucide-react';
import { hasBiometric } from '../../desktop';
import { AUTO_LOCK_OPTIONS, autoLockLabel, useVault } from '../../vault';
import { toast } from '../notifications';
import { Button } from '../ui/Button';
import { TabHeading } from './SettingsDialog';
import { TwoFactorSetupDialog } from './TwoFactorSetupDialog';

function isCancelledPrompt(e: unknown): boolean {
  const name = (e as { name?: unknown } | null)?.name;
  return name === 'NotAllowedError' || name === 'AbortError';
}

export function SecurityTab() {
  const {
    biometricAvailable,
    enableBiometricUnlock,
    disableBiometricUnlock,
    mfaEnabled,
    autoLockMinutes,
    setAutoLockMinutes,
    lock,
  } = useVault();
  const [bioEnabled, setBioEnabled] = useState(() => hasBiometric());
  const [bioWorking, setBioWorking] = useState(false);
  const [settingUp, setSettingUp] = useState(false);

  async function enable() {
    setBioWorking(true);
    try {
      await enableBiometricUnlock();
      setBioEnabled(true);
      toast.success('Biometric unlock enabled on this device');
    } catch (e) {
      if (!isCancelledPrompt(e))
        toast.error((e as Error)?.message || 'Could not enable biometric unlock');
    } finally {
      setBioWorking(false);
    }
  }

  async function turnOff() {
    await disableBiometricUnlock();
    setBioEnabled(false);
    toast.success('Biometric unlock turned off on this device');
  }

  const bioStatus = !biometricAvailable
    ? 'Not available on this device or browser'
    : bioEnabled
      ? 'Enabled on this device'
      : 'Not enabled';

  return (
    <div className="settings-tab">
      <TabHeading
        title="Unlock with biometrics"
        subtitle="Use Touch ID or Windows Hello to open your vault on this device without typing your master password."
      />
      <div className="card settings-card">
        <span
          className={`settings-tile${bioEnabled ? ' settings-tile-on' : ''}`}
          aria-hidden="true"
        >
          <FingerprintPattern size={18} />
        </span>
        <div className="settings-card-text">
          <div className="settings-card-name">Platform biometric</div>
          <div className="text-caption text-muted">{bioStatus}</div>
        </div>
        {bioEnabled ? (
          <Button variant="secondary" size="sm" onClick={() => void turnOff()}>
            Turn off
          </Button>
        ) : (
          <Button
            variant="secondary"
            size="sm"
            disabled={!biometricAvailable}
            loading={bioWorking}
            onClick={() => void enable()}
          >
            Enable
          </Button>
        )}
      </div>
      {biometricAvailable && !bioEnabled ? (
        <div className="alert alert-warning" role="note">
          <TriangleAlert size={16} aria-hidden="true" />
          <div>
            Anyone who can pass this device&apos;s biometric can open your vault without your master
            password. Your master password is never stored.
          </div>
        </div>
      ) : null}

      <TabHeading
        title="Two-factor authentication"
        subtitle="Require a rotating code at sign-in for extra protection."
      />
      <div className="card settings-card">
        <span
          className={`settings-tile${mfaEnabled ? ' settings-tile-on' : ''}`}
          aria-hidden="true"
        >
          <ShieldCheck size={18} />
        </span>
        <div className="settings-card-text">
          <div className="settings-card-name">Authenticator app</div>
          <div className="text-caption text-muted">{mfaEnabled ? 'Enabled' : 'Not enabled'}</div>
        </div>
        {mfaEnabled ? (
          <span className="settings-pill">Active</span>
        ) : (
          <Button variant="secondary" size="sm" onClick={() => setSettingUp(true)}>
            Set up
          </Button>
        )}
      </div>

      <TabHeading title="Auto-lock" subtitle="Lock the vault after this long without activity." />
      <div className="settings-autolock" role="group" aria-label="Auto-lock after">
        {AUTO_LOCK_OPTIONS.map((minutes) => (
          <button
            key={minutes}
            type="button"
            className="settings-autolock-choice"
            aria-pressed={autoLockMinutes === minutes}
            onClick={() => setAutoLockMinutes(minutes)}
          >
            <Clock size={15} aria-hidden="true" />
            {autoLockLabel(minutes)}
          </button>
        ))}
      </div>

      <div className="card settings-card">
        <span className="settings-tile" aria-hidden="true">
          <Lock size={18} />
        </span>
        <div className="settings-card-text">
          <div className="settings-card-name">Lock now</div>
          <div className="text-caption text-muted">
            Wipe keys from memory and require re-unlock.
          </div>
        </div>
        <Button variant="secondary" size="sm" onClick={() => void lock()}>
          Lock
        </Button>
      </div>

      <TwoFactorSetupDialog open={settingUp} onClose={() => setSettingUp(false)} />
    </div>
  );
}
