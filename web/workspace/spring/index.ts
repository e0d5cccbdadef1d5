// The spring page, the spring loader and the spring setup of an open bike.
export * from './springTable';
export * from './springEntry';
export * from './springLoader';
export * from './springSave';
