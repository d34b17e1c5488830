// @vitest-environment jsdom
// When a page may render: not before the stylesheets listed after its static content are in,
// and never held for good by one that failed.
import { afterEach, describe, expect, it } from 'vitest';
import { stylesheetsLoaded } from './mount';

function link(state: 'loaded' | 'loading'): HTMLLinkElement {
  const el = document.createElement('link');
  el.rel = 'stylesheet';
  el.href = `/assets/${Math.random()}.css`;
  // jsdom fetches no stylesheet; a loaded one is one whose sheet is there.
  Object.defineProperty(el, 'sheet', { value: state === 'loaded' ? {} : null });
  document.body.append(el);
  return el;
}

function setReadyState(state: DocumentReadyState) {
  Object.defineProperty(document, 'readyState', { value: state, configurable: true });
}

async function settled(p: Promise<void>): Promise<boolean> {
  let done = false;
  void p.then(() => (done = true));
  await new Promise((r) => setTimeout(r, 0));
  return done;
}

afterEach(() => {
  document.body.replaceChildren();
  setReadyState('complete');
});

describe('stylesheetsLoaded', () => {
  const atOnce: [string, () => void, DocumentReadyState][] = [
    ['no stylesheet at all', () => undefined, 'loading'],
    ['every stylesheet already in', () => link('loaded'), 'loading'],
    ['a stylesheet a script added after the window loaded', () => link('loading'), 'complete'],
  ];
  it.each(atOnce)('lets the page render at once with %s', (_, setUp, readyState) => {
    setReadyState(readyState);
    setUp();
    expect(stylesheetsLoaded()).toBeNull();
  });

  it('waits for every stylesheet still loading, whether it loads or fails', async () => {
    setReadyState('interactive');
    link('loaded');
    const a = link('loading');
    const b = link('loading');
    const waiting = stylesheetsLoaded()!;
    expect(await settled(waiting)).toBe(false);
    a.dispatchEvent(new Event('load'));
    expect(await settled(waiting)).toBe(false);
    b.dispatchEvent(new Event('error'));
    expect(await settled(waiting)).toBe(true);
  });

  it('settles with the window load when a stylesheet failed before the script ran', async () => {
    setReadyState('interactive');
    link('loading'); // its error event has come and gone
    const waiting = stylesheetsLoaded()!;
    expect(await settled(waiting)).toBe(false);
    window.dispatchEvent(new Event('load'));
    expect(await settled(waiting)).toBe(true);
  });
});
