export * from './points';
export * from './fields';
export * from './geometry';
export * from './drivetrain';
export * from './solverInfo';
export * from './outline';
export * from './bike';
