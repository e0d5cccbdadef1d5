// The outline kit: dimensions, vector and polygon operations, primitive
// shapes, link-plate, slider and shock pieces, and the path-data writer
// from which every part outline is built.
export * from './constants';
export type * from './types';
export * from './vector';
export {
  ARC_TOLERANCE_MM,
  difference,
  intersection,
  offset,
  pointInPolygon,
  roundedUnion,
  thickLine,
  union,
  type End,
  type Inside,
  type Join,
} from './clip';
export * from './polygon';
export * from './primitives';
export * from './pathData';
export * from './plate';
export * from './yoke';
export * from './slider';
export * from './shock';
export * from './coil';
export { BoundedMemo, MEMO_LIMIT } from './memo';
