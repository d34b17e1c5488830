// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterFirstInteraction } from './firstInteraction';

afterEach(() => {
  vi.useRealTimers();
});

const events: Array<[string, () => Event]> = [
  ['a key', () => new KeyboardEvent('keydown', { key: 'a', bubbles: true })],
  ['a pointer press', () => new Event('pointerdown', { bubbles: true })],
  ['text put into a field', () => new Event('input', { bubbles: true })],
];

describe('afterFirstInteraction', () => {
  it.each(events)('runs once, after %s, not before', (_, make) => {
    vi.useFakeTimers();
    const work = vi.fn();
    afterFirstInteraction(work);
    const field = document.body.appendChild(document.createElement('input'));
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('scroll'));
    vi.runAllTimers();
    expect(work).not.toHaveBeenCalled();

    field.dispatchEvent(make());
    // Not inside the event's own dispatch.
    expect(work).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(work).toHaveBeenCalledTimes(1);

    for (const [, again] of events) field.dispatchEvent(again());
    vi.runAllTimers();
    expect(work).toHaveBeenCalledTimes(1);
    field.remove();
  });

  it('cancelled, before or just after the interaction, it never runs', () => {
    vi.useFakeTimers();
    const before = vi.fn();
    afterFirstInteraction(before)();
    const between = vi.fn();
    const cancel = afterFirstInteraction(between);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' }));
    cancel();
    vi.runAllTimers();
    expect(before).not.toHaveBeenCalled();
    expect(between).not.toHaveBeenCalled();
  });
});
