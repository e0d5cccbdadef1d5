export * from './mutator';
export { sharedCopy, thawedCopy } from './shareCopy';
