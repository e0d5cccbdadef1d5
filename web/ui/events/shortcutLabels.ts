// The labels of the keyboard shortcuts, in the "Ctrl" form; key caps turn
// them into the platform's notation.
export const SHORTCUT_LABELS = {
  shortcuts: '?',
  openBike: 'Ctrl + O',
  openFile: 'Ctrl + Shift + O',
  save: 'Ctrl + S',
  saveAs: 'Ctrl + Shift + S',
  solve: 'Ctrl + E',
  leftSidebar: 'Ctrl + B',
  rightSidebar: 'Ctrl + Shift + B',
  darkMode: 'Ctrl + D',
  zoomIn: 'Ctrl + Shift + =',
  zoomOut: 'Ctrl + Shift + -',
  zoomReset: 'Ctrl + Shift + 0',
  exit: 'Ctrl + Q',
} as const;
