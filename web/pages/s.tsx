import { ReceivePage } from '../screens/receive';
import { SendShell } from '../screens/send-shell';
import { mount } from './mount';

mount(
  <SendShell>
    <ReceivePage />
  </SendShell>,
  { followTheme: true, immediate: true },
);
