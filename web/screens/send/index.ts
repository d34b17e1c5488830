// The page that creates a Send ("/send").
export { SendPage } from './SendPage';
