// Shared controls every screen builds on.
export { Button, type ButtonProps, type ButtonVariant, type ButtonSize } from './Button';
export { Spinner } from './Spinner';
export { Alert, type AlertTone } from './Alert';
export { Field, Input, TextArea, type InputProps, type TextAreaProps } from './Field';
export { Switch, type SwitchProps } from './Switch';
export { RadioGroup, type RadioGroupProps, type RadioOption } from './RadioGroup';
export { Modal, focusableIn, type ModalProps, type ModalSize } from './Modal';
export { ConfirmDialog, type ConfirmDialogProps } from './ConfirmDialog';
export { Toaster, toast } from './toast';
export { Wordmark } from './Wordmark';
