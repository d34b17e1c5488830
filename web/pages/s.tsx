import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { followStoredTheme } from '../screens/theme';
// Each page takes only its own screen; the shared barrel would bring the send form too.
import { SendShell } from '../screens/send/SendShell';
import { ReceivePage } from '../screens/send/ReceivePage';

followStoredTheme();

// Rendered at once rather than in a later task: the first frame then already holds the form,
// instead of an empty page painted while the render waits its turn.
const root = createRoot(document.getElementById('root')!);
flushSync(() =>
  root.render(
    <StrictMode>
      <SendShell>
        <ReceivePage />
      </SendShell>
    </StrictMode>,
  ),
);
