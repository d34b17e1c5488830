import { Toaster as SonnerToaster, toast } from 'sonner';

export { toast };

/**
 * The notification area: bottom right, always dark, three at most, 4 s each unless the caller
 * says otherwise. Alt+T focuses it; its accessible label reads "Notifications alt+T".
 */
export function Toaster() {
  return (
    <SonnerToaster
      position="bottom-right"
      theme="dark"
      visibleToasts={3}
      duration={4000}
      hotkey={['altKey', 'KeyT']}
      containerAriaLabel="Notifications"
      toastOptions={{ style: { fontFamily: 'var(--font-sans)' } }}
    />
  );
}
