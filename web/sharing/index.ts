export * from './orgKeys';
export * from './delivery';
