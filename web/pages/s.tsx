import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { followStoredTheme } from '../screens/theme';
import { ReceivePage, SendShell } from '../screens/send';

followStoredTheme();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <SendShell>
      <ReceivePage />
    </SendShell>
  </StrictMode>,
);
