import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { followStoredTheme } from '../screens/theme';
import '../screens/ui/print.css';
import { VaultProvider } from '../vault';
import { Toaster } from '../screens/ui/toast';
import { RootPage } from '../screens/shell/RootPage';

followStoredTheme();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <VaultProvider>
      <RootPage />
      <Toaster />
    </VaultProvider>
  </StrictMode>,
);
