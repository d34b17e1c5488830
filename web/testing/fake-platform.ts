// Test doubles for the page facilities: a clock the test advances, a clipboard it can inspect
// (and make fail), storages, page events it fires, and a notifier that records.
import type {
  ChoiceNotice,
  Clock,
  KeyValueStorage,
  Notifier,
  PageEvents,
  Platform,
} from '../vault/platform';

export class ManualClock implements Clock {
  private t = 1_000_000;
  private seq = 0;
  private timers = new Map<number, { at: number; fn: () => void; every?: number }>();

  now = () => this.t;
  setTimeout = (fn: () => void, ms: number) => {
    const id = ++this.seq;
    this.timers.set(id, { at: this.t + ms, fn });
    return id;
  };
  clearTimeout = (h: unknown) => void this.timers.delete(h as number);
  setInterval = (fn: () => void, ms: number) => {
    const id = ++this.seq;
    this.timers.set(id, { at: this.t + ms, fn, every: ms });
    return id;
  };
  clearInterval = (h: unknown) => void this.timers.delete(h as number);

  pending(): number {
    return this.timers.size;
  }

  /** Moves time forward, firing due timers in order. */
  advance(ms: number): void {
    const end = this.t + ms;
    for (;;) {
      let next: [number, { at: number; fn: () => void; every?: number }] | null = null;
      for (const e of this.timers) if (e[1].at <= end && (!next || e[1].at < next[1].at)) next = e;
      if (!next) break;
      const [id, timer] = next;
      this.t = timer.at;
      if (timer.every) timer.at += timer.every;
      else this.timers.delete(id);
      timer.fn();
    }
    this.t = end;
  }
}

export class MemoryStorage implements KeyValueStorage {
  readonly map = new Map<string, string>();
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => void this.map.set(k, v);
  removeItem = (k: string) => void this.map.delete(k);
}

export class FakeClipboard {
  text = '';
  failWrite = false;
  failRead = false;
  writes: string[] = [];
  async writeText(t: string) {
    if (this.failWrite) throw new Error('denied');
    this.text = t;
    this.writes.push(t);
  }
  async readText() {
    if (this.failRead) throw new Error('denied');
    return this.text;
  }
}

export class FakeEvents implements PageEvents {
  hidden = false;
  private listeners = new Map<string, Set<() => void>>();
  private on(key: string, l: () => void) {
    if (!this.listeners.has(key)) this.listeners.set(key, new Set());
    this.listeners.get(key)!.add(l);
    return () => void this.listeners.get(key)!.delete(l);
  }
  onWindow = (type: string, l: () => void) => this.on(`window:${type}`, l);
  onDocument = (type: string, l: () => void) => this.on(`document:${type}`, l);
  isHidden = () => this.hidden;
  fire(target: 'window' | 'document', type: string) {
    for (const l of [...(this.listeners.get(`${target}:${type}`) ?? [])]) l();
  }
  count(): number {
    let n = 0;
    for (const s of this.listeners.values()) n += s.size;
    return n;
  }
}

export class RecordingNotifier implements Notifier {
  readonly log: string[] = [];
  readonly choices: ChoiceNotice[] = [];
  success = (m: string, d?: string) => void this.log.push(`success: ${m}${d ? ` | ${d}` : ''}`);
  error = (m: string, d?: string) => void this.log.push(`error: ${m}${d ? ` | ${d}` : ''}`);
  info = (m: string, d?: string) => void this.log.push(`info: ${m}${d ? ` | ${d}` : ''}`);
  choice = (n: ChoiceNotice) => {
    this.log.push(
      `choice: ${n.message} | ${n.description} | ${n.actionLabel}/${n.cancelLabel} | ${n.durationMs}`,
    );
    this.choices.push(n);
  };
}

export function testPlatform() {
  const clock = new ManualClock();
  const clipboard = new FakeClipboard();
  const events = new FakeEvents();
  const notifier = new RecordingNotifier();
  const localStorage = new MemoryStorage();
  const sessionStorage = new MemoryStorage();
  const platform: Platform = { clock, clipboard, events, notifier, localStorage, sessionStorage };
  return { platform, clock, clipboard, events, notifier, localStorage, sessionStorage };
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await new Promise((r) => setImmediate(r));
}
