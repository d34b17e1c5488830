// Where the derivation runs: a worker the page starts (and ends once the key is out), or the
// page's own library when no worker can be had. Node has no Worker, so a stand-in plays one.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sodium } from './sodium';

type Behaviour = (worker: StandIn, message: { id: number; input: Uint8Array }) => void;

class StandIn {
  static made: StandIn[] = [];
  static behaviour: Behaviour = () => undefined;
  static throwOnStart = false;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { preventDefault(): void }) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  terminated = false;
  received: { id: number; input: Uint8Array }[] = [];
  constructor() {
    if (StandIn.throwOnStart) throw new Error('refused');
    StandIn.made.push(this);
  }
  postMessage(message: { id: number; input: Uint8Array }) {
    this.received.push(message);
    queueMicrotask(() => StandIn.behaviour(this, message));
  }
  terminate() {
    this.terminated = true;
  }
  answer(data: unknown) {
    this.onmessage?.({ data });
  }
}

const request = () => ({
  input: new TextEncoder().encode('a@example.com\0pw'),
  salt: new Uint8Array(16).fill(7),
  ops: 2,
  mem: 8 * 1024 * 1024,
});

async function onThePage() {
  const s = await sodium();
  const r = request();
  return s.crypto_pwhash(32, r.input, r.salt, r.ops, r.mem, s.crypto_pwhash_ALG_ARGON2ID13);
}

async function freshModule() {
  vi.resetModules();
  return import('./argon2');
}

beforeEach(() => {
  StandIn.made = [];
  StandIn.throwOnStart = false;
  StandIn.behaviour = () => undefined;
  vi.stubGlobal('Worker', StandIn);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('a worker that cannot do the work leaves it to the page', () => {
  it.each<[string, () => void]>([
    [
      'the worker cannot be started',
      () => {
        StandIn.throwOnStart = true;
      },
    ],
    [
      'the worker fails to load its script',
      () => {
        StandIn.behaviour = (w) => w.onerror?.({ preventDefault: () => undefined });
      },
    ],
  ])('%s: the same key, derived on the page, and no second try', async (_name, arrange) => {
    arrange();
    const { argon2id } = await freshModule();
    expect(await argon2id(request())).toEqual(await onThePage());
    const made = StandIn.made.length;
    await argon2id(request());
    expect(StandIn.made.length).toBe(made);
    expect(StandIn.made.every((w) => w.terminated)).toBe(true);
  });
});

describe('in a worker', () => {
  const answerWith = (key: number) => (w: StandIn, m: { id: number }) =>
    w.answer({ id: m.id, key: new Uint8Array(32).fill(key) });

  it('uses the warm worker for the next derivation, ends it, and warms a new one later', async () => {
    StandIn.behaviour = answerWith(1);
    const { argon2id, warmUpArgon2id } = await freshModule();
    const warming = warmUpArgon2id(8 * 1024 * 1024, 16);
    expect(warmUpArgon2id(8 * 1024 * 1024, 16)).toBe(warming);
    await warming;
    expect(StandIn.made).toHaveLength(1);
    expect(await argon2id(request())).toEqual(new Uint8Array(32).fill(1));
    expect(StandIn.made).toHaveLength(1);
    expect(StandIn.made[0].terminated).toBe(true);
    await warmUpArgon2id(8 * 1024 * 1024, 16);
    expect(StandIn.made).toHaveLength(2);
    expect(StandIn.made[1].terminated).toBe(false);
  });

  it('rejects with the worker\u2019s own error and still ends the worker', async () => {
    StandIn.behaviour = (w, m) => w.answer({ id: m.id, error: 'memory limit too high' });
    const { argon2id } = await freshModule();
    await expect(argon2id(request())).rejects.toThrow('memory limit too high');
    expect(StandIn.made[0].terminated).toBe(true);
  });

  it('starts a worker for each derivation made without a warm-up', async () => {
    StandIn.behaviour = answerWith(2);
    const { argon2id } = await freshModule();
    await Promise.all([argon2id(request()), argon2id(request())]);
    expect(StandIn.made).toHaveLength(2);
    expect(StandIn.made.every((w) => w.terminated)).toBe(true);
  });
});
