import '../screens/ui/print.css';
import { LazyToaster } from '../screens/notifications/LazyToaster';
import { RootPage } from '../screens/shell/RootPage';
import { VaultProvider } from '../vault/provider';
import { mount } from './mount';

mount(
  <VaultProvider>
    <RootPage />
    <LazyToaster />
  </VaultProvider>,
  { followTheme: true, immediate: true },
);
