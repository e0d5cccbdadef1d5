// Share records, links and the carried bike.
export * from './share';
export * from './shareLogin';
