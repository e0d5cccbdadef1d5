export * from './springRecords';
export * from './springModel';
