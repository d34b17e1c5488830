import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

const DURATION_MS = 200;
const EASING = 'cubic-bezier(0.16, 1, 0.3, 1)';

function motionAllowed(): boolean {
  if (
    typeof Element === 'undefined' ||
    typeof Element.prototype.animate !== 'function' ||
    typeof Element.prototype.getAnimations !== 'function'
  ) {
    return false;
  }
  return !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

/**
 * Content that slides open while `open` is true and slides shut before it leaves the page.
 * Content that is open from the start simply appears. Uses the platform's animations, so the
 * pages carry no animation library.
 */
export function Reveal({
  open,
  className,
  children,
}: {
  open: boolean;
  className?: string;
  children: ReactNode;
}) {
  // `present` outlives `open` by the closing animation, so the content slides shut instead of
  // vanishing.
  const [present, setPresent] = useState(open);
  const ref = useRef<HTMLDivElement>(null);
  const shownOpen = useRef(open);
  const animate = motionAllowed();
  if (open && !present) setPresent(true);
  if (!open && present && !animate) setPresent(false);

  useLayoutEffect(() => {
    const el = ref.current;
    if (shownOpen.current === open) return;
    shownOpen.current = open;
    if (!el || !animate) return;
    // A toggle in mid-animation starts from where the running one has got to, so it never
    // jumps; a fresh opening starts from nothing.
    const running = el.getAnimations().length > 0;
    const from =
      running || !open
        ? {
            height: `${el.getBoundingClientRect().height}px`,
            opacity: getComputedStyle(el).opacity,
          }
        : { height: '0px', opacity: 0 };
    for (const a of el.getAnimations()) a.cancel();
    const timing = { duration: DURATION_MS, easing: EASING };
    if (open) {
      el.animate([from, { height: `${el.scrollHeight}px`, opacity: 1 }], timing);
    } else {
      const closing = el.animate([from, { height: '0px', opacity: 0 }], {
        ...timing,
        fill: 'forwards',
      });
      // A cancelled close (reopened in time) never finishes, so the content stays.
      closing.onfinish = () => setPresent(false);
    }
  }, [open, animate]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !animate) return;
    return () => {
      for (const a of el.getAnimations()) a.cancel();
    };
  }, [present, animate]);

  if (!present) return null;
  return (
    <div ref={ref} className={className}>
      {children}
    </div>
  );
}
