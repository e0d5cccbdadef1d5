// Where a canvas menu's panel opens: floating from the top of the canvas
// pane at its end or start, or inline under its button.
export type MenuPlacement = 'top-end' | 'top-start' | 'inline';
