// Notifications: mount <Toaster /> once per page that raises them with toast(), toast.success()
// or toast.error(). Kept apart from the plain controls because the library injects its styles
// when loaded, which pages without notifications should not pay for.
export { Toaster, toast } from './Toaster';
