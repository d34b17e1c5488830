import { Modal } from '../ui/Modal';
import { GeneratorPanel } from './GeneratorPanel';

/** The standalone generator; the panel mounts anew on each opening, so it starts fresh. */
export function GeneratorDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Modal open={open} onClose={onClose} title="Password Generator" size="sm">
      <GeneratorPanel />
    </Modal>
  );
}
