// The data-logger page's stores: settings, runs, the two recording sessions,
// the run comparison and the chart axis.
export * from './stores';
export * from './daqSettings';
export * from './travelMapSource';
export * from './recordingSession';
export * from './recordingRuns';
export * from './runComparison';
export * from './daqAxis';
export * from './axisLookup';
export * from './loadFailure';
export * from './runList';
