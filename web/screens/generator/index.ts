export { GeneratorPanel, type GeneratorPanelProps } from './GeneratorPanel';
export { GeneratorDialog } from './GeneratorDialog';
