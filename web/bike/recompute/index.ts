export * from './steps';
export * from './solve';
export * from './texts';
export * from './throttle';
export * from './register';
