export * from './requests';
export * from './budget';
export * from './gesture';
export * from './axisTitles';
export * from './histogram';
export * from './spectrum';
export * from './offsetSlider';
export * from './ticks';
