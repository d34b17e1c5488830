export { GeneratorPanel, type GeneratorPanelProps } from './GeneratorPanel';
