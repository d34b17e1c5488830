// The page that opens a Send link ("/s/").
export { ReceivePage, type ReceiveState } from './ReceivePage';
