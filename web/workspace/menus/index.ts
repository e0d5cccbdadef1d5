// The canvas menus: measure, component settings with the drivetrain checks,
// plot settings and the reference picture, placed in `BikePlot`'s slots.
export { default as PlotMeasureMenu } from './PlotMeasureMenu.vue';
export { default as PlotDrivetrainMenu } from './PlotDrivetrainMenu.vue';
export { default as PlotCsysMenu } from './PlotCsysMenu.vue';
export { default as PlotImageMenu } from './PlotImageMenu.vue';
export { default as DrivetrainReport } from './DrivetrainReport.vue';
export * from './drivetrainChecks';
export { CANVAS_VIEW_KEY, useCanvasView, type CanvasViewControls, type PictureViewState } from './canvasView';
export { PICTURE_LOAD_FAILED, isPictureAddress } from './pictureSource';
export type { MenuPlacement } from './placement';
