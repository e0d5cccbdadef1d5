// The keyboard shortcuts as the shortcut list and the menus show them, per
// platform. The bindings themselves live with their owners: the global ones in
// `globalShortcuts.ts`, the editor's and the canvas's in their pages.
import { SHORTCUT_LABELS as L } from '@/ui/events/shortcutLabels';

export type ShortcutPlatform = 'web' | 'desktop' | 'onshape';

export interface ShortcutEntry {
  /** One or more key combinations, in the "Ctrl + Shift + S" form. */
  keys: readonly string[];
  action: string;
  /** The platforms that have the entry; none means every platform. */
  platforms?: readonly ShortcutPlatform[];
  /** A key without modifier, shown only where single-key shortcuts are on. */
  singleKey?: boolean;
}

export interface ShortcutSection {
  title: string;
  entries: readonly ShortcutEntry[];
}

const APP: ShortcutPlatform[] = ['web', 'desktop'];
const DESKTOP: ShortcutPlatform[] = ['desktop'];

export const SHORTCUT_TABLE: readonly ShortcutSection[] = [
  {
    title: 'General',
    entries: [
      { keys: [L.shortcuts], action: 'Show keyboard shortcuts', singleKey: true },
      { keys: [L.leftSidebar], action: 'Show or hide the left sidebar', platforms: APP },
      { keys: [L.rightSidebar], action: 'Show or hide the right sidebar', platforms: APP },
      { keys: [L.darkMode], action: 'Switch between light and dark mode', platforms: APP },
      { keys: [L.zoomIn], action: 'Zoom in', platforms: DESKTOP },
      { keys: [L.zoomOut], action: 'Zoom out', platforms: DESKTOP },
      { keys: [L.zoomReset], action: 'Reset zoom', platforms: DESKTOP },
      { keys: [L.exit], action: 'Exit', platforms: DESKTOP },
    ],
  },
  {
    title: 'Bike',
    entries: [
      { keys: [L.openBike], action: 'Open or create a bike', platforms: APP },
      { keys: [L.openFile], action: 'Open a bike file from your computer', platforms: APP },
      { keys: [L.openBike], action: 'Switch bike', platforms: ['onshape'] },
      { keys: [L.save], action: 'Save the selected bike to its database', platforms: ['web'] },
      { keys: [L.save], action: 'Save the selected bike to its file or database', platforms: DESKTOP },
      { keys: [L.save], action: 'Save the bike', platforms: ['onshape'] },
      { keys: [L.saveAs], action: 'Save the selected bike to a new file', platforms: DESKTOP },
      { keys: [L.solve], action: 'Solve the bike again' },
      { keys: ['Ctrl + Z'], action: 'Undo' },
      { keys: ['Ctrl + Y', 'Ctrl + Shift + Z'], action: 'Redo' },
      { keys: ['Shift + ←'], action: 'Select the previous open bike', platforms: APP },
      { keys: ['Shift + →'], action: 'Select the next open bike', platforms: APP },
    ],
  },
  {
    title: 'Bike View',
    entries: [
      { keys: ['Tab'], action: 'Select the next point', platforms: APP },
      { keys: ['Shift + Tab'], action: 'Select the previous point', platforms: APP },
      { keys: ['Ctrl + Click'], action: 'Add or remove a point from the selection', platforms: APP },
      { keys: ['Shift + Drag'], action: 'Select points in a box', platforms: APP },
      { keys: ['Arrow keys'], action: 'Move the selected points 0.5 mm', platforms: APP },
      {
        keys: ['Esc'],
        action: 'Clear the measurement and leave measure mode, or deselect the points',
        platforms: APP,
      },
    ],
  },
  {
    title: 'DAQ Dashboard',
    entries: [{ keys: ['Alt + Arrow keys'], action: 'Move the focused plot or summary card', platforms: APP }],
  },
];

/**
 * The table for one platform: per section the entries of that platform (or of
 * every platform), single-key entries only when allowed; empty sections are
 * left out.
 */
export function shortcutsFor(
  platform: ShortcutPlatform,
  singleKeysAllowed: boolean,
  table: readonly ShortcutSection[] = SHORTCUT_TABLE,
): ShortcutSection[] {
  return table
    .map((section) => ({
      title: section.title,
      entries: section.entries.filter(
        (e) => (!e.platforms || e.platforms.includes(platform)) && (singleKeysAllowed || !e.singleKey),
      ),
    }))
    .filter((section) => section.entries.length > 0);
}
