// The map facilities, loaded once per page on first need: the renderer, the
// archive reader reading through the map access, and the local contour
// generator over the terrain archive.
import * as maplibregl from 'maplibre-gl';
import 'maplibre-gl/dist/maplibre-gl.css';
// The renderer's worker, bundled as a worker chunk of the page's own origin.
import mapWorkerUrl from 'maplibre-gl/dist/maplibre-gl-worker.mjs?worker&url';
import { FetchSource, PMTiles, Protocol } from 'pmtiles';
import mlcontour from 'maplibre-contour';
import type { MapAccessStore } from './access';
import { AccessSource, BASEMAP_SOURCE_KEY, TERRAIN_SOURCE_KEY, type RangeReader } from './tileSource';
import { CONTOUR_THRESHOLDS, DEM_SOURCE_ID } from './style';

export interface MapKit {
  maplibregl: typeof maplibregl;
  /** The contour tiles' address pattern. */
  contourTiles: string;
}

const readRange: RangeReader = (url, offset, length, signal, etag) => new FetchSource(url).getBytes(offset, length, signal, etag);

let kit: MapKit | null = null;

/** Sets the facilities up (once); later calls answer the same kit. */
export function setUpMapKit(store: MapAccessStore): MapKit {
  if (kit) return kit;
  maplibregl.setWorkerUrl(mapWorkerUrl);
  const protocol = new Protocol();
  maplibregl.addProtocol('pmtiles', protocol.tile);
  protocol.add(new PMTiles(new AccessSource(BASEMAP_SOURCE_KEY, store, readRange)));
  const terrain = new PMTiles(new AccessSource(TERRAIN_SOURCE_KEY, store, readRange));
  protocol.add(terrain);

  const dem = new mlcontour.DemSource({
    url: `${DEM_SOURCE_ID}/{z}/{x}/{y}`,
    encoding: 'terrarium',
    maxzoom: 12,
    cacheSize: 60,
    timeoutMs: 10_000,
    id: DEM_SOURCE_ID,
    worker: false,
  });
  // The elevation tiles come out of the terrain archive, not from an address.
  (dem.manager as unknown as { getTile: (url: string, abort: AbortController) => Promise<{ data: Blob }> }).getTile = async (url, abort) => {
    const [z, x, y] = url.split('/').slice(-3).map(Number) as [number, number, number];
    const tile = await terrain.getZxy(z, x, y, abort.signal);
    if (!tile) throw new Error(`No terrain tile ${z}/${x}/${y}`);
    return { data: new Blob([tile.data], { type: 'image/png' }) };
  };
  dem.setupMaplibre(maplibregl);
  const contourTiles = dem.contourProtocolUrl({
    thresholds: CONTOUR_THRESHOLDS,
    contourLayer: 'contours',
    elevationKey: 'ele',
    levelKey: 'level',
    multiplier: 1,
  });
  kit = { maplibregl, contourTiles };
  return kit;
}

/** True when the browser gives a WebGL 2 context. */
export function hasWebGL2(): boolean {
  try {
    const canvas = document.createElement('canvas');
    const gl = canvas.getContext('webgl2');
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    return !!gl;
  } catch {
    return false;
  }
}
