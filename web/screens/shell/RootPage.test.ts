import { describe, expect, it } from 'vitest';
import { initialSelector, rootScreen, type RootScreen, type ScreenSelector } from './RootPage';

describe('the root page', () => {
  it.each([
    ['/', 'unlock'],
    ['/signup', 'onboarding'],
    ['/signup/', 'onboarding'],
    ['/signups-are-closed', 'onboarding'],
    ['/send', 'unlock'],
  ])('starts %s on %s', (path, selector) => {
    expect(initialSelector(path)).toBe(selector);
  });

  it.each<['restoring' | 'locked' | 'unlocked', ScreenSelector, boolean, RootScreen]>([
    ['restoring', 'unlock', false, 'spinner'],
    // On "/signup" the sign-in screen stands in while a session is looked for.
    ['restoring', 'onboarding', false, 'signin'],
    ['locked', 'onboarding', false, 'signup'],
    ['locked', 'unlock', false, 'signin'],
    ['unlocked', 'unlock', false, 'shell'],
    // A reopened session on "/signup" goes to the vault...
    ['unlocked', 'onboarding', false, 'shell'],
    // ...but a registration that unlocked it keeps the sign-up flow until the kit is confirmed.
    ['unlocked', 'onboarding', true, 'signup'],
    ['locked', 'onboarding', true, 'signup'],
  ])('%s with %s (kit shown: %s) shows %s', (lock, selector, kit, want) => {
    expect(rootScreen(lock, selector, kit)).toBe(want);
  });
});
