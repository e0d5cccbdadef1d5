// The places where later panels join the editor. Each entry is a component
// (lazily loaded with `defineAsyncComponent`) or null while its panel has not
// landed; the editor renders an entry where its place is and passes it the
// props named here.
import { defineAsyncComponent, markRaw, type Component } from 'vue';

export interface EditorPanels {
  /** Left sidebar tab "Modify" (flip chips). */
  modify: Component | null;
  /** Left sidebar tab "Optimize" (targets and studies). */
  optimize: Component | null;
  /** Layout tab, "Bike Info": the library chooser. */
  library: Component | null;
  /** Layout tab, "Access Controls and Export": sharing and the exports. */
  accessExport: Component | null;
  /** A bike tab's options drawer: the spring setup or loader; props { bikeUid }. */
  spring: Component | null;
  /** Loader panel: the saved-bike picker; props { open(listing, library) } opens a chosen bike. */
  picker: Component | null;
  /** The create dialog; props { show, onClose }. */
  createDialog: Component | null;
  /** Anything else the page hosts (e.g. assistant access); no props. */
  pageExtras: Component[];
}

export const EDITOR_PANELS: EditorPanels = {
  modify: null,
  optimize: null,
  library: null,
  accessExport: null,
  spring: markRaw(defineAsyncComponent(() => import('@/workspace/spring/SpringSetupPanel.vue'))),
  picker: null,
  createDialog: null,
  pageExtras: [],
};

/** Puts a panel in its place (before the editor mounts). */
export function setEditorPanel<K extends Exclude<keyof EditorPanels, 'pageExtras'>>(place: K, component: Component): void {
  EDITOR_PANELS[place] = markRaw(component);
}

export function addEditorExtra(component: Component): void {
  EDITOR_PANELS.pageExtras.push(markRaw(component));
}
