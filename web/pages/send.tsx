import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { followStoredTheme } from '../screens/theme';
import { Toaster } from '../screens/ui';
import { SendPage, SendShell } from '../screens/send';

followStoredTheme();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <SendShell>
      <SendPage />
    </SendShell>
    <Toaster />
  </StrictMode>,
);
