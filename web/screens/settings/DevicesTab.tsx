import { useCallback, useEffect, useState, type KeyboardEvent } from 'react';
import { Check, MonitorSmartphone, Pencil, X } from 'lucide-react';
import { api as serviceApi, type DeviceRecord } from '../../api';
import { disableBiometric } from '../../desktop';
import { useVault } from '../../vault';
import { toast } from '../notifications';
import { Spinner } from '../ui/Spinner';
import { TabHeading } from './SettingsDialog';

/** The device requests this tab makes; the page's service client unless a test brings its own. */
export type DevicesApi = Pick<typeof serviceApi, 'listDevices' | 'renameDevice' | 'revokeDevice'>;

/** The devices still signed in, in the service's order. */
export function activeDevices(devices: readonly DeviceRecord[]): DeviceRecord[] {
  return devices.filter((d) => !d.revokedAt);
}

export function deviceSubtitle(d: DeviceRecord, locale?: string): string {
  if (!d.lastSeenAt) return d.platform;
  const seen = new Date(d.lastSeenAt);
  if (Number.isNaN(seen.getTime())) return d.platform;
  return `${d.platform} • last seen ${seen.toLocaleDateString(locale, { dateStyle: 'short' })}`;
}

export function DevicesTab({ client = serviceApi }: { client?: DevicesApi }) {
  const { currentDeviceId, lock } = useVault();
  const [devices, setDevices] = useState<DeviceRecord[] | null>(null);
  const [editing, setEditing] = useState<{ id: string; name: string } | null>(null);

  const load = useCallback(async () => {
    try {
      const list = await client.listDevices();
      setDevices(activeDevices(list));
    } catch {
      toast.error('Could not load devices');
    }
  }, [client]);

  useEffect(() => {
    let live = true;
    client.listDevices().then(
      (list) => {
        if (live) setDevices(activeDevices(list));
      },
      () => {
        if (live) toast.error('Could not load devices');
      },
    );
    return () => {
      live = false;
    };
  }, [client]);

  async function saveName() {
    if (!editing) return;
    const { id } = editing;
    const name = editing.name.trim();
    setEditing(null);
    if (name === '') return;
    try {
      await client.renameDevice(id, name);
    } catch {
      toast.error('Rename failed');
      return;
    }
    await load();
  }

  async function revoke(id: string) {
    let revokedSelf: boolean;
    try {
      revokedSelf = (await client.revokeDevice(id)).revokedSelf;
    } catch {
      toast.error('Revoke failed');
      return;
    }
    toast.success('Device revoked');
    if (revokedSelf) {
      try {
        await disableBiometric();
      } catch {
        // The enrolment is unusable once the device is revoked; carry on to the lock.
      }
      await lock();
      return;
    }
    await load();
  }

  function onEditKey(e: KeyboardEvent<HTMLInputElement>) {
    if (e.key === 'Enter') {
      e.preventDefault();
      void saveName();
    } else if (e.key === 'Escape') {
      // Escape leaves the name as it was without closing the whole dialog.
      e.preventDefault();
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      setEditing(null);
    }
  }

  return (
    <div className="settings-tab">
      <TabHeading
        title="Devices"
        subtitle="Everything signed in to your account. Revoke any you do not recognize."
      />
      {devices === null ? (
        <div className="settings-loading">
          <Spinner size={18} />
          <span className="sr-only">Loading devices</span>
        </div>
      ) : (
        <ul className="settings-devices" aria-label="Signed-in devices">
          {devices.map((d) => {
            const self = d.id === currentDeviceId;
            return (
              <li key={d.id} className="card settings-device">
                <span className="settings-tile" aria-hidden="true">
                  <MonitorSmartphone size={18} />
                </span>
                <div className="settings-card-text">
                  {editing?.id === d.id ? (
                    <div className="settings-device-edit">
                      <input
                        className="input"
                        aria-label="Device name"
                        autoFocus
                        value={editing.name}
                        onChange={(e) => setEditing({ id: d.id, name: e.currentTarget.value })}
                        onKeyDown={onEditKey}
                      />
                      <button
                        type="button"
                        className="btn btn-ghost btn-sm settings-icon-button"
                        aria-label="Save"
                        onClick={() => void saveName()}
                      >
                        <Check size={16} aria-hidden="true" />
                      </button>
                      <button
                        type="button"
                        className="btn btn-ghost btn-sm settings-icon-button"
                        aria-label="Cancel"
                        onClick={() => setEditing(null)}
                      >
                        <X size={16} aria-hidden="true" />
                      </button>
                    </div>
                  ) : (
                    <div className="settings-device-name">
                      <span>{d.name}</span>
                      {self ? <span className="settings-tag">This device</span> : null}
                    </div>
                  )}
                  <div className="text-caption text-muted">{deviceSubtitle(d)}</div>
                </div>
                {editing?.id === d.id ? null : (
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm settings-icon-button"
                    aria-label="Rename device"
                    title="Rename device"
                    onClick={() => setEditing({ id: d.id, name: d.name })}
                  >
                    <Pencil size={15} aria-hidden="true" />
                  </button>
                )}
                <button
                  type="button"
                  className="btn btn-ghost btn-sm settings-revoke"
                  aria-label={self ? undefined : 'Revoke device'}
                  onClick={() => void revoke(d.id)}
                >
                  {self ? 'Sign out' : 'Revoke'}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
