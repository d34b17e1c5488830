import '../screens/ui/print.css';
import { Toaster } from '../screens/notifications';
import { RootPage } from '../screens/shell/RootPage';
import { VaultProvider } from '../vault/provider';
import { mount } from './mount';

mount(
  <VaultProvider>
    <RootPage />
    <Toaster />
  </VaultProvider>,
  { followTheme: true },
);
