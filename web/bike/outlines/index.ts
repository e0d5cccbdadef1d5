// The part outlines of the drawn bike: frame points and wireframe lines,
// frame, headset cups, cockpit, dropper and saddle, fork, links, slider,
// shock, sensor, tyres, rotors and drivetrain, the outline set that keeps
// them, and the frame handles' operations.
export * from './framePoints';
export * from './pivots';
export * from './frame';
export * from './cockpit';
export * from './fork';
export * from './seatpost';
export * from './links';
export * from './sliderParts';
export * from './shockShapes';
export * from './wheels';
export * from './drivetrain';
export * from './drawTarget';
export * from './handles';
export * from './outlineSet';
export { derailleurOutline, HANGER_OUTLINE, ROTOR_OUTLINE, type BodyStretch, type DerailleurOutline } from './partData';
export * from './composables/useBikeOutlines';
