import '../screens/ui/print.css';
import { ResetPage } from '../screens/reset';
import { Toaster } from '../screens/notifications';
import { VaultProvider } from '../vault';
import { mount } from './mount';

mount(
  <VaultProvider>
    <ResetPage />
    <Toaster />
  </VaultProvider>,
  { followTheme: true },
);
