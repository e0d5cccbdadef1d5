// The map's layer settings, kept in browser storage and read field by field:
// a field that is missing or not valid takes its default.
import { reactive, readonly } from 'vue';
import { isRecord, persistentStorage, type StorageAccess } from '@/shared';

export const MAP_LAYERS_STORAGE_KEY = 'tarvo.daq.map.layers.v2';

export type MapStyleChoice = 'auto' | 'light' | 'dark' | 'color';
export const MAP_STYLES: readonly MapStyleChoice[] = ['auto', 'light', 'dark', 'color'];
export type OverlayName = 'labels' | 'pois' | 'route' | 'selection' | 'hillshade' | 'contours' | 'terrain3d';
export type Overlays = Record<OverlayName, boolean>;

export interface MapLayerSettings {
  style: MapStyleChoice;
  overlays: Overlays;
  colourBy: string | null;
}

export const DEFAULT_OVERLAYS: Readonly<Overlays> = Object.freeze({
  labels: true,
  pois: true,
  route: true,
  selection: true,
  hillshade: true,
  contours: true,
  terrain3d: false,
});

export function readLayerSettings(text: string | null): MapLayerSettings {
  let raw: unknown = null;
  try {
    raw = text === null ? null : JSON.parse(text);
  } catch {
    raw = null;
  }
  const r = isRecord(raw) ? raw : {};
  const stored = isRecord(r.overlays) ? r.overlays : {};
  const overlays = { ...DEFAULT_OVERLAYS };
  for (const name of Object.keys(DEFAULT_OVERLAYS) as OverlayName[]) {
    if (typeof stored[name] === 'boolean') overlays[name] = stored[name] as boolean;
  }
  return {
    style: MAP_STYLES.includes(r.style as MapStyleChoice) ? (r.style as MapStyleChoice) : 'auto',
    overlays,
    colourBy: typeof r.colourBy === 'string' && r.colourBy.length > 0 ? r.colourBy : null,
  };
}

export function createLayerSettings(storage: StorageAccess = persistentStorage) {
  const state = reactive(readLayerSettings(storage.read(MAP_LAYERS_STORAGE_KEY)));
  const save = () => void storage.write(MAP_LAYERS_STORAGE_KEY, JSON.stringify(state));
  return {
    settings: readonly(state),
    setStyle(style: MapStyleChoice) {
      state.style = style;
      save();
    },
    setOverlay(name: OverlayName, on: boolean) {
      state.overlays[name] = on;
      save();
    },
    setColourBy(key: string | null) {
      state.colourBy = key;
      save();
    },
  };
}

export type LayerSettingsStore = ReturnType<typeof createLayerSettings>;

let shared: LayerSettingsStore | null = null;
/** The page's one layer settings store. */
export function useLayerSettings(): LayerSettingsStore {
  shared ??= createLayerSettings();
  return shared;
}
