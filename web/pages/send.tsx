import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { followStoredTheme } from '../screens/theme';
import { SendPage, SendShell } from '../screens/send';
import { takePrefill } from '../send/prefill';

followStoredTheme();
// Read once per page load: the stash is one-shot, so a reload starts empty.
const prefill = takePrefill();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <SendShell>
      <SendPage initialSecret={prefill} />
    </SendShell>
  </StrictMode>,
);
