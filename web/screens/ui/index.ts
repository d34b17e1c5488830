// Shared controls every screen builds on. Styling lives in screens/theme/theme.css (class names
// .btn, .input, .field, .alert, .switch, .radio-group, .card, .modal-*; colour tokens as CSS
// variables such as var(--primary), var(--danger), var(--surface-sunken)); a page gets it, with
// the fonts, by importing '../screens/theme' once. Notifications are screens/notifications.
export { Button, type ButtonProps, type ButtonVariant, type ButtonSize } from './Button';
export { Spinner } from './Spinner';
export { Alert, type AlertTone } from './Alert';
export { Field, Input, TextArea, type InputProps, type TextAreaProps } from './Field';
export { Switch, type SwitchProps } from './Switch';
export { RadioGroup, type RadioGroupProps, type RadioOption } from './RadioGroup';
export { Modal, focusableIn, type ModalProps, type ModalSize } from './Modal';
export { ConfirmDialog, type ConfirmDialogProps } from './ConfirmDialog';
export { Wordmark } from './Wordmark';
export { CopyButton, type CopyButtonProps } from './CopyButton';
export { Reveal } from './Reveal';
