import '../ui/controls.css';
import { lazy, Suspense, useEffect, useState } from 'react';
import { afterFirstInteraction } from '../../vault/firstInteraction';
import { useVault } from '../../vault/provider';
import { UnlockScreen } from '../auth/UnlockScreen';
import { Spinner } from '../ui/Spinner';

// The signed-out page carries only the sign-in screen; the rest loads when it is wanted: the
// shell from the first key press on the sign-in form, or while a sign-up's key derivation runs.
let loadedShell: typeof import('./VaultShell') | null = null;
const loadShell = () =>
  import('./VaultShell').then((m) => {
    loadedShell = m;
    return m;
  });
const loadSignUp = () => import('../auth/SignUpFlow');
type ShellModule = { default: (typeof import('./VaultShell'))['VaultShell'] };
// A shell already loaded when the vault opens is handed to `lazy` by a thenable that answers at
// once, so its first render does not suspend: through a promise it would wait for a module that
// is already there and render on a retry, time-sliced against the rest of a large vault being
// decrypted, and the first rows would wait on that work. One component for the page's life, so
// the shell is never swapped (and remounted) under the user.
const VaultShell = lazy((): Promise<ShellModule> => {
  const ready = loadedShell;
  if (!ready) return loadShell().then((m) => ({ default: m.VaultShell }));
  const now: PromiseLike<ShellModule> = {
    then: (fulfilled) => {
      fulfilled?.({ default: ready.VaultShell });
      return now as PromiseLike<never>;
    },
  };
  return now as Promise<ShellModule>;
});
const SignUpFlow = lazy(() => loadSignUp().then((m) => ({ default: m.SignUpFlow })));

function prefetchShell() {
  void loadShell().catch(() => undefined);
}

export type ScreenSelector = 'onboarding' | 'unlock';

export function initialSelector(pathname: string): ScreenSelector {
  return pathname.startsWith('/signup') ? 'onboarding' : 'unlock';
}

/** The same markup as the page's static content, so the hand-over does not flicker. */
export function UnlockingSpinner({ caption = true }: { caption?: boolean }) {
  return (
    <div className="boot-screen" role="status">
      <Spinner size={28} />
      {caption ? <p className="boot-caption">Unlocking your vault…</p> : null}
    </div>
  );
}

export type RootScreen = 'spinner' | 'signup' | 'shell' | 'signin';

/** The first rule that holds picks the screen. */
export function rootScreen(
  lockState: 'restoring' | 'locked' | 'unlocked',
  selector: ScreenSelector,
  kitShown: boolean,
): RootScreen {
  if (lockState === 'restoring' && selector !== 'onboarding') return 'spinner';
  if (selector === 'onboarding' && (lockState === 'locked' || kitShown)) return 'signup';
  if (lockState === 'unlocked') return 'shell';
  return 'signin';
}

export function RootPage({ pathname = window.location.pathname }: { pathname?: string }) {
  const { lockState } = useVault();
  const [selector, setSelector] = useState<ScreenSelector>(() => initialSelector(pathname));
  const [kitShown, setKitShown] = useState(false);

  const which = rootScreen(lockState, selector, kitShown);
  // Someone starting on the sign-in form is about to need the shell: compiling it then keeps it
  // off the unlock itself, where it would hold up the first answers' handling.
  const signingIn = which === 'signin';
  useEffect(() => (signingIn ? afterFirstInteraction(prefetchShell) : undefined), [signingIn]);
  const screen =
    which === 'spinner' ? (
      <UnlockingSpinner />
    ) : which === 'signup' ? (
      <SignUpFlow
        onGoToUnlock={() => setSelector('unlock')}
        onKitShown={(held) => {
          setKitShown(held);
          if (held) prefetchShell();
        }}
        onDone={() => {
          setKitShown(false);
          setSelector('unlock');
        }}
      />
    ) : which === 'shell' ? (
      <VaultShell />
    ) : (
      <UnlockScreen
        onGoToOnboarding={() => setSelector('onboarding')}
        onSubmitStart={prefetchShell}
      />
    );
  return <Suspense fallback={<UnlockingSpinner caption={false} />}>{screen}</Suspense>;
}
