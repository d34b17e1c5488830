export { SendShell } from './SendShell';
export { CopyButton, type CopyButtonProps } from './CopyButton';
export { SendPage } from './SendPage';
export { ReceivePage, type ReceiveState } from './ReceivePage';
