import { SendPage } from '../screens/send';
import { SendShell } from '../screens/send-shell';
import { takePrefill } from '../send/prefill';
import { mount } from './mount';

// Read once per page load: the stash is one-shot, so a reload starts empty.
const prefill = takePrefill();

mount(
  <SendShell>
    <SendPage initialSecret={prefill} />
  </SendShell>,
  { followTheme: true, immediate: true },
);
