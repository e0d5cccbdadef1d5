// What the map's benchmark and journeys read in test builds: how often the
// hover marker moved, and the live maps (window.__kinetrixMaps).
import type { Map as MapLibreMap } from 'maplibre-gl';

export const mapCounters = { hoverUpdates: 0, hoverMs: [] as number[] };

/** One marker move done, taking `ms` (the last 1,000 are kept). */
export function markHoverUpdate(ms: number): void {
  mapCounters.hoverUpdates += 1;
  mapCounters.hoverMs.push(ms);
  if (mapCounters.hoverMs.length > 1_000) mapCounters.hoverMs.shift();
}

type HookWindow = { __kinetrixMaps?: MapLibreMap[]; __kinetrixMapCounters?: typeof mapCounters };

export function exposeMapForTests(map: MapLibreMap): () => void {
  if (!import.meta.env.KINETRIX_TEST_BUILD) return () => undefined;
  const w = window as unknown as HookWindow;
  w.__kinetrixMapCounters = mapCounters;
  w.__kinetrixMaps = [...(w.__kinetrixMaps ?? []), map];
  return () => {
    w.__kinetrixMaps = (w.__kinetrixMaps ?? []).filter((m) => m !== map);
  };
}
