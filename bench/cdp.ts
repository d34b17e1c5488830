// Chromium driven over the bare DevTools protocol, without a test runner attached to the page.
//
// Playwright enables the Network, Page, Runtime and Log domains on every page and worker it
// attaches to, so the browser serialises every request's events (will be sent, extra headers,
// response, finished) and sends them to the runner. Over 2,000 requests that is the runner's
// cost and the browser's, not the page's. Here the browser is launched with a pipe for the
// protocol and only asked what a benchmark needs: a target, a session on it, evaluations and
// file inputs. No domain is enabled, so no event is sent for what the page does.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Readable, Writable } from 'node:stream';

/** Flags of a launch as Playwright makes it, less the ones that only serve its own machinery. */
const LAUNCH_FLAGS = [
  '--headless',
  '--no-first-run',
  '--no-default-browser-check',
  '--disable-field-trial-config',
  '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows',
  '--disable-renderer-backgrounding',
  '--disable-ipc-flooding-protection',
  '--disable-hang-monitor',
  '--disable-breakpad',
  '--disable-extensions',
  '--disable-default-apps',
  '--disable-dev-shm-usage',
  '--password-store=basic',
  '--use-mock-keychain',
  '--force-color-profile=srgb',
  '--window-size=1280,800',
];

type Waiter = {
  resolve: (v: Record<string, unknown>) => void;
  reject: (e: Error) => void;
};

export interface BarePage {
  /** Evaluates an expression in the page; promises are awaited and the value returned by value. */
  evaluate<T = unknown>(expression: string): Promise<T>;
  /** Sets the files of the first element matching the selector (a file input). */
  setFiles(selector: string, paths: string[]): Promise<void>;
  /** Presses and releases a key as a user would (it goes through the browser's input path). */
  press(key: string): Promise<void>;
  close(): Promise<void>;
}

export interface NewPageOptions {
  /**
   * Leave the page alone this long after the navigation before asking whether it has loaded:
   * a load measured from the page's own marks afterwards then carries no protocol call.
   */
  settleMs?: number;
}

export interface BareBrowser {
  process: ChildProcess;
  newPage(url: string, options?: NewPageOptions): Promise<BarePage>;
  close(): Promise<void>;
}

export async function launchBare(executable: string, args: string[]): Promise<BareBrowser> {
  const profile = mkdtempSync(join(tmpdir(), 'quillox-bare-'));
  const child = spawn(
    executable,
    [...LAUNCH_FLAGS, ...args, `--user-data-dir=${profile}`, '--remote-debugging-pipe'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const toBrowser = child.stdio[3] as Writable;
  const fromBrowser = child.stdio[4] as Readable;
  let next = 0;
  const waiting = new Map<number, Waiter>();
  let buffered = '';
  fromBrowser.setEncoding('utf8');
  fromBrowser.on('data', (chunk: string) => {
    buffered += chunk;
    for (let end = buffered.indexOf('\0'); end >= 0; end = buffered.indexOf('\0')) {
      const message = JSON.parse(buffered.slice(0, end)) as {
        id?: number;
        result?: Record<string, unknown>;
        error?: { message: string };
      };
      buffered = buffered.slice(end + 1);
      if (message.id === undefined) continue; // an event: none is asked for
      const w = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) w?.reject(new Error(message.error.message));
      else w?.resolve(message.result ?? {});
    }
  });
  const exited = new Promise<void>((r) => child.once('exit', () => r()));
  child.once('exit', () => {
    for (const w of waiting.values()) w.reject(new Error('browser exited'));
    waiting.clear();
  });

  const send = (method: string, params: object = {}, sessionId?: string) =>
    new Promise<Record<string, unknown>>((resolve, reject) => {
      const id = ++next;
      waiting.set(id, { resolve, reject });
      toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });

  // The first answer says the browser is up.
  await send('Browser.getVersion');

  return {
    process: child,
    async newPage(url: string, options: NewPageOptions = {}) {
      const { browserContextId } = await send('Target.createBrowserContext');
      const { targetId } = await send('Target.createTarget', {
        url: 'about:blank',
        browserContextId,
      });
      const { sessionId } = (await send('Target.attachToTarget', {
        targetId,
        flatten: true,
      })) as {
        sessionId: string;
      };
      const on = (method: string, params: object = {}) => send(method, params, sessionId);
      await on('Emulation.setDeviceMetricsOverride', {
        width: 1280,
        height: 800,
        deviceScaleFactor: 1,
        mobile: false,
      });
      await on('Page.navigate', { url });
      const page: BarePage = {
        async evaluate<T>(expression: string) {
          const r = (await on('Runtime.evaluate', {
            expression,
            awaitPromise: true,
            returnByValue: true,
            userGesture: true,
          })) as {
            result: { value?: T };
            exceptionDetails?: {
              exception?: { description?: string };
              text: string;
            };
          };
          if (r.exceptionDetails)
            throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
          return r.result.value as T;
        },
        async setFiles(selector, paths) {
          const { root } = (await on('DOM.getDocument', { depth: 0 })) as {
            root: { nodeId: number };
          };
          const { nodeId } = (await on('DOM.querySelector', {
            nodeId: root.nodeId,
            selector,
          })) as {
            nodeId: number;
          };
          if (!nodeId) throw new Error(`no element matches ${selector}`);
          await on('DOM.setFileInputFiles', { nodeId, files: paths });
        },
        async press(key) {
          await on('Input.dispatchKeyEvent', {
            type: 'rawKeyDown',
            key,
            code: `${key}Left`,
          });
          await on('Input.dispatchKeyEvent', {
            type: 'keyUp',
            key,
            code: `${key}Left`,
          });
        },
        async close() {
          await send('Target.closeTarget', { targetId });
          await send('Target.disposeBrowserContext', { browserContextId });
        },
      };
      if (options.settleMs) await new Promise((r) => setTimeout(r, options.settleMs));
      // Wait until the document has loaded: the page's own scripts are then running.
      for (let i = 0; i < 300; i++) {
        const state = await page
          .evaluate<string>('location.href + " " + document.readyState')
          .catch(() => '');
        if (state.startsWith(url) && state.endsWith('complete')) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      return page;
    },
    async close() {
      await send('Browser.close').catch(() => undefined);
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null) child.kill('SIGKILL');
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
