// Window widths (pixels) at which the layout changes.
export const MOBILE_BREAK = 500;
export const TABLET_BREAK = 800;
export const LARGE_TABLET_BREAK = 1100;
