// What every part of the page uses: record and text helpers, time-outs,
// random ids, reading outside values, browser storage, dates, sorting,
// origins, and the toaster with its toasts.
export * from './records';
export * from './text';
export * from './timing';
export * from './random';
export * from './validation';
export * from './storage';
export * from './dates';
export * from './sort';
export * from './toastText';
export * from './toaster';
export * from './origins';
