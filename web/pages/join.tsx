import '../screens/ui/print.css';
import { JoinPage } from '../screens/join';
import { Toaster } from '../screens/notifications';
import { VaultProvider } from '../vault';
import { mount } from './mount';

mount(
  <VaultProvider>
    <JoinPage />
    <Toaster />
  </VaultProvider>,
  { followTheme: true },
);
