// The first sign that someone is using the page: a key, a press of the pointer, or text put into
// a field (typed, pasted, or filled in by a password tool). Work that only pays off once the
// user acts (loading the vault engine and the crypto library, warming the key derivation) waits
// for it: a window left at its sign-in screen (the desktop app sits there from log-in until the
// user needs it) then holds the screen and nothing more. Typing a master password takes longer
// than the loading does, so "Unlock" still finds everything ready.

const EVENTS = ['keydown', 'pointerdown', 'input'] as const;

/** Runs `work` once, just after the first interaction; the returned function cancels it. */
export function afterFirstInteraction(work: () => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const listen = (on: boolean) => {
    for (const type of EVENTS) {
      if (on) window.addEventListener(type, fire, { capture: true, passive: true });
      else window.removeEventListener(type, fire, { capture: true });
    }
  };
  function fire() {
    listen(false);
    // Outside the event's own dispatch, so the key or the press is handled first.
    timer = setTimeout(work, 0);
  }
  listen(true);
  return () => {
    listen(false);
    if (timer !== null) clearTimeout(timer);
  };
}
