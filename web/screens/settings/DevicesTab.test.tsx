// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import type { DeviceRecord } from '../../api';
import { mountOverEngine, seedState } from '../../testing/vault-screen';
import { DevicesTab, deviceSubtitle, type DevicesApi } from './DevicesTab';

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock('../notifications', () => ({ toast }));

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const DEVICES: DeviceRecord[] = [
  { id: 'd1', name: 'Laptop', platform: 'Linux', lastSeenAt: '2026-03-04T10:00:00Z' },
  { id: 'd2', name: 'Phone', platform: 'Browser' },
  { id: 'd3', name: 'Old one', platform: 'Linux', revokedAt: '2026-01-01T00:00:00Z' },
];

function fakeService(overrides: Partial<DevicesApi> = {}) {
  let devices = DEVICES.map((d) => ({ ...d }));
  const client: DevicesApi = {
    listDevices: vi.fn(async () => devices.map((d) => ({ ...d }))),
    renameDevice: vi.fn(async (id: string, name: string) => {
      devices = devices.map((d) => (d.id === id ? { ...d, name } : d));
    }),
    revokeDevice: vi.fn(async (id: string) => {
      devices = devices.map((d) => (d.id === id ? { ...d, revokedAt: 'now' } : d));
      return { revokedSelf: id === 'd1' };
    }),
    ...overrides,
  };
  return client;
}

function mountTab(client: DevicesApi) {
  const lock = vi.fn(async () => undefined);
  const mounted = mountOverEngine(<DevicesTab client={client} />, {
    prepare: (engine) => {
      seedState(engine, { currentDeviceId: 'd1' });
      engine.lock = lock;
    },
  });
  return { ...mounted, lock };
}

const rows = () =>
  within(screen.getByRole('list', { name: 'Signed-in devices' })).getAllByRole('listitem');

describe('the list', () => {
  it('shows devices still signed in, tags this one, and offers Sign out for it', async () => {
    mountTab(fakeService());
    await waitFor(() => expect(rows()).toHaveLength(2));
    const [mine, other] = rows();
    within(mine).getByText('This device');
    within(mine).getByRole('button', { name: 'Sign out' });
    expect(within(other).queryByText('This device')).toBeNull();
    within(other).getByRole('button', { name: 'Revoke device' });
    expect(screen.queryByText('Old one')).toBeNull();
  });

  it('writes the platform, and the last-seen date when there is one', () => {
    expect(deviceSubtitle(DEVICES[1])).toBe('Browser');
    expect(deviceSubtitle(DEVICES[0], 'en-GB')).toBe('Linux • last seen 04/03/2026');
    expect(deviceSubtitle({ ...DEVICES[0], lastSeenAt: 'not a date' })).toBe('Linux');
  });

  it('keeps the spinner and notifies when the list cannot load', async () => {
    mountTab(fakeService({ listDevices: async () => Promise.reject(new Error('down')) }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Could not load devices'));
    expect(screen.queryByRole('list', { name: 'Signed-in devices' })).toBeNull();
  });
});

describe('rename', () => {
  it('saves the trimmed name on Enter and reloads', async () => {
    const client = fakeService();
    mountTab(client);
    await waitFor(() => expect(rows()).toHaveLength(2));
    fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Rename device' }));
    const input = screen.getByLabelText('Device name');
    expect(input).toHaveProperty('value', 'Phone');
    fireEvent.change(input, { target: { value: '  Work phone ' } });
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(client.renameDevice).toHaveBeenCalledWith('d2', 'Work phone');
    await screen.findByText('Work phone');
  });

  it('closes without a request for a blank name', async () => {
    const client = fakeService();
    mountTab(client);
    await waitFor(() => expect(rows()).toHaveLength(2));
    fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Rename device' }));
    fireEvent.change(screen.getByLabelText('Device name'), { target: { value: '   ' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(client.renameDevice).not.toHaveBeenCalled();
    expect(screen.queryByLabelText('Device name')).toBeNull();
    screen.getByText('Phone');
  });

  it('notifies when the service refuses', async () => {
    mountTab(fakeService({ renameDevice: async () => Promise.reject(new Error('no')) }));
    await waitFor(() => expect(rows()).toHaveLength(2));
    fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Rename device' }));
    fireEvent.change(screen.getByLabelText('Device name'), { target: { value: 'X' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(toast.error).toHaveBeenCalledWith('Rename failed');
  });
});

describe('revoke', () => {
  it('revokes another device and reloads the list', async () => {
    const client = fakeService();
    const { lock } = mountTab(client);
    await waitFor(() => expect(rows()).toHaveLength(2));
    await act(async () =>
      fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Revoke device' })),
    );
    expect(client.revokeDevice).toHaveBeenCalledWith('d2');
    expect(toast.success).toHaveBeenCalledWith('Device revoked');
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(lock).not.toHaveBeenCalled();
  });

  it('locks at once when this device signs out', async () => {
    const { lock } = mountTab(fakeService());
    await waitFor(() => expect(rows()).toHaveLength(2));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign out' })));
    expect(toast.success).toHaveBeenCalledWith('Device revoked');
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it('notifies when the service refuses', async () => {
    mountTab(fakeService({ revokeDevice: async () => Promise.reject(new Error('no')) }));
    await waitFor(() => expect(rows()).toHaveLength(2));
    await act(async () =>
      fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Revoke device' })),
    );
    expect(toast.error).toHaveBeenCalledWith('Revoke failed');
    expect(rows()).toHaveLength(2);
  });
});
