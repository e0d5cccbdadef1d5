// The assistant tools as the rest of the page uses them.
export { AgentRefusal, ECHO_LIMIT, echoText, type AgentErrorCode } from '@/bike/store';
export * from './descriptions';
export * from './schemas';
export * from './results';
export * from './registry';
export * from './registryJson';
export * from './dispatcher';
export * from './context';
export * from './bikeTools';
export * from './handlers';
export * from './evaluationTools';
export * from './viewTools';
export * from './sessionTools';
