// Editing the kinematic points on the canvas.
export * from './selection';
export * from './movePlan';
export * from './snap';
export * from './nudge';
export * from './draggable';
export * from '@/settings/measure';
export * from './forces';
export * from './tooltip';
export * from './pointEditor';
