// The map style the page builds: the basemap from the style generator with
// the page's light or dark palette, the terrain (hillshade, contour lines and
// labels, 3D) when the access has terrain, and the route layers on top.
import { layers as basemapLayers, namedFlavor, type Flavor } from '@protomaps/basemaps';
import type { LayerSpecification, SourceSpecification, StyleSpecification } from '@maplibre/maplibre-gl-style-spec';
import type { Overlays } from './settings';
import { BASEMAP_SOURCE_KEY, TERRAIN_SOURCE_KEY } from './tileSource';
import { originSetting, trimTrailingSlashes } from '@/shared';
import mapPages from '../../../config/map-pages.json';

export type ResolvedMapStyle = 'light' | 'dark' | 'color';

/** Where the fonts and sprites come from (a build setting; empty: no symbol layers). */
export const MAP_ASSETS_URL: string = originSetting(import.meta.env?.VITE_MAP_ASSETS_URL);

export const BASEMAP_SOURCE = 'tarvo-basemap';
export const HILLSHADE_SOURCE = 'tarvo-terrain-hillshade';
export const TERRAIN_3D_SOURCE = 'tarvo-terrain-3d';
export const CONTOUR_SOURCE = 'tarvo-terrain-contours';
export const DEM_SOURCE_ID = 'tarvo-terrain';
// The map-data pages the attributions link to: the basemap style's maker, the
// open map database's copyright page and the sources of the Terrarium
// elevation tiles. The desktop shell opens exactly these pages in the system
// browser (it reads the same file when it is built).
export const MAP_PAGES: Readonly<{ vectorMap: string; openMap: string; terrain: string }> = Object.freeze({ ...mapPages });
export const BASEMAP_ATTRIBUTION = `<a href="${MAP_PAGES.vectorMap}">Protomaps</a> © <a href="${MAP_PAGES.openMap}">OpenStreetMap contributors</a>`;
export const TERRAIN_ATTRIBUTION = `<a href="${MAP_PAGES.terrain}">Terrain: Mapzen, USGS and others</a>`;

/** Contour intervals (minor, major metres) per zoom. */
export const CONTOUR_THRESHOLDS: Readonly<Record<number, [number, number]>> = Object.freeze({
  11: [100, 500],
  12: [50, 200],
  13: [20, 100],
  14: [10, 50],
});

export const ROUTE_SOURCES = {
  route: 'tarvo-route',
  selection: 'tarvo-route-selection',
  colour: 'tarvo-route-colour',
  compare: 'tarvo-compare-route',
  hover: 'tarvo-route-hover',
  compareHover: 'tarvo-compare-hover',
} as const;
export type RouteSourceName = keyof typeof ROUTE_SOURCES;

/** The route layers, bottom to top. */
export const ROUTE_LAYER_IDS = [
  'tarvo-compare-route',
  'tarvo-route-casing',
  'tarvo-route-selection-casing',
  'tarvo-route',
  'tarvo-route-selection',
  'tarvo-route-colour',
  'tarvo-compare-hover',
  'tarvo-route-hover',
] as const;

const LIGHT_PALETTE: Partial<Flavor> = {
  background: '#ebe9ec',
  earth: '#f3f2f4',
  water: '#c4d5e3',
  buildings: '#d6d1da',
  park_a: '#e1e6dc',
  park_b: '#dbe3d6',
  wood_a: '#dfe5da',
  wood_b: '#d8e0d3',
  scrub_a: '#e4e8df',
  scrub_b: '#dfe4d9',
  hospital: '#ede3e6',
  industrial: '#e7e4ea',
  school: '#ece6e2',
  pedestrian: '#efedf0',
  sand: '#efe9dd',
  beach: '#f1ecdf',
  glacier: '#f8f8fa',
  aerodrome: '#e6e3e9',
  runway: '#dcd8df',
  zoo: '#e3e7dc',
  military: '#e5e1e4',
  pier: '#e2dfe5',
  other: '#ffffff',
  minor_service: '#ffffff',
  minor_a: '#ffffff',
  minor_b: '#ffffff',
  link: '#ffffff',
  major: '#ffffff',
  highway: '#ffffff',
  minor_casing: '#dedae1',
  minor_service_casing: '#dedae1',
  link_casing: '#d5d0d9',
  major_casing_early: '#d5d0d9',
  major_casing_late: '#d5d0d9',
  highway_casing_early: '#ccc6d1',
  highway_casing_late: '#ccc6d1',
  railway: '#c9c3cd',
  boundaries: '#aca4b1',
  roads_label_minor: '#8a8290',
  roads_label_minor_halo: '#ffffff',
  roads_label_major: '#7a7280',
  roads_label_major_halo: '#ffffff',
  ocean_label: '#7895ad',
  subplace_label: '#8a8290',
  subplace_label_halo: '#f3f2f4',
  city_label: '#5b5360',
  city_label_halo: '#f3f2f4',
  state_label: '#a59daa',
  state_label_halo: '#f3f2f4',
  country_label: '#8a8290',
  address_label: '#9a93a0',
  address_label_halo: '#ffffff',
};

const DARK_PALETTE: Partial<Flavor> = {
  background: '#211b22',
  earth: '#2a232b',
  water: '#1a2230',
  buildings: '#463c49',
  park_a: '#283027',
  park_b: '#2b332a',
  wood_a: '#263025',
  wood_b: '#293328',
  scrub_a: '#2a2f28',
  scrub_b: '#2c312a',
  hospital: '#33282d',
  industrial: '#2f2831',
  school: '#302a2a',
  pedestrian: '#2e272f',
  sand: '#312c26',
  beach: '#322d27',
  glacier: '#3a3540',
  aerodrome: '#2e2830',
  runway: '#3a323c',
  zoo: '#2a2f28',
  military: '#2f2a2e',
  pier: '#3a323c',
  other: '#3d343f',
  minor_service: '#3d343f',
  minor_a: '#443a46',
  minor_b: '#443a46',
  link: '#4d424f',
  major: '#4d424f',
  highway: '#5a4d5c',
  minor_casing: '#2a232b',
  minor_service_casing: '#2a232b',
  link_casing: '#2a232b',
  major_casing_early: '#2a232b',
  major_casing_late: '#2a232b',
  highway_casing_early: '#2a232b',
  highway_casing_late: '#2a232b',
  railway: '#4a404c',
  boundaries: '#6a5e6c',
  roads_label_minor: '#9a8f9c',
  roads_label_minor_halo: '#211b22',
  roads_label_major: '#aba0ad',
  roads_label_major_halo: '#211b22',
  ocean_label: '#5c7190',
  subplace_label: '#9a8f9c',
  subplace_label_halo: '#211b22',
  city_label: '#cfc5d1',
  city_label_halo: '#211b22',
  state_label: '#7e7380',
  state_label_halo: '#211b22',
  country_label: '#aba0ad',
  address_label: '#8a7f8c',
  address_label_halo: '#211b22',
};

export interface TerrainColours {
  exaggeration: number;
  shadow: string;
  highlight: string;
  accent: string;
  contour: string;
  label: string;
  halo: string;
}

export const TERRAIN_COLOURS: Readonly<Record<ResolvedMapStyle, TerrainColours>> = Object.freeze({
  light: {
    exaggeration: 0.3,
    shadow: '#3d3445',
    highlight: '#ffffff',
    accent: '#2c2533',
    contour: 'rgba(118, 104, 110, 0.38)',
    label: 'rgba(96, 84, 92, 0.9)',
    halo: 'rgba(243, 242, 244, 0.85)',
  },
  dark: {
    exaggeration: 0.6,
    shadow: '#000000',
    highlight: 'rgba(255, 255, 255, 0.08)',
    accent: '#000000',
    contour: 'rgba(196, 160, 120, 0.35)',
    label: 'rgba(214, 186, 150, 0.85)',
    halo: 'rgba(37, 31, 38, 0.8)',
  },
  color: {
    exaggeration: 0.45,
    shadow: '#473b24',
    highlight: '#ffffff',
    accent: '#2e2614',
    contour: 'rgba(120, 72, 30, 0.55)',
    label: 'rgba(110, 60, 20, 0.9)',
    halo: 'rgba(255, 255, 255, 0.8)',
  },
});

export interface RouteColours {
  route: string;
  casing: string;
  selection: string;
  marker: string;
}

export function routeColours(style: ResolvedMapStyle): RouteColours {
  return style === 'dark'
    ? { route: '#a59ca6', casing: '#1b131c', selection: '#a86fb9', marker: '#ffffff' }
    : { route: '#8b8794', casing: '#2a0a33', selection: '#720793', marker: '#ffffff' };
}

export function mapFlavor(style: ResolvedMapStyle): Flavor {
  if (style === 'color') return namedFlavor('light');
  return { ...namedFlavor(style), ...(style === 'dark' ? DARK_PALETTE : LIGHT_PALETTE) };
}

export type FeatureCollection = { type: 'FeatureCollection'; features: unknown[] };
export const EMPTY_COLLECTION: FeatureCollection = Object.freeze({ type: 'FeatureCollection', features: [] }) as FeatureCollection;

export interface MapStyleInput {
  style: ResolvedMapStyle;
  overlays: Overlays;
  /** True when the access carries a terrain archive. */
  terrain: boolean;
  /** Contour tile address pattern of the local contour generator (with terrain). */
  contourTiles?: string;
  /** Fonts and sprites; empty removes every symbol layer. */
  assetsUrl?: string;
  /** The route sources' current data. */
  data?: Partial<Record<RouteSourceName, FeatureCollection>>;
}

const archiveUrl = (key: string) => `pmtiles://${key}`;

function routeLayers(c: RouteColours, overlays: Overlays): LayerSpecification[] {
  const line = { 'line-join': 'round', 'line-cap': 'round' } as const;
  const shown = (on: boolean) => (on ? 'visible' : 'none') as 'visible' | 'none';
  const route = shown(overlays.route);
  const selection = shown(overlays.selection);
  return [
    {
      id: 'tarvo-compare-route',
      type: 'line',
      source: ROUTE_SOURCES.compare,
      layout: { ...line, visibility: route },
      paint: { 'line-color': c.route, 'line-width': 2, 'line-dasharray': [1.5, 2.5] },
    },
    {
      id: 'tarvo-route-casing',
      type: 'line',
      source: ROUTE_SOURCES.route,
      layout: { ...line, visibility: route },
      paint: { 'line-color': c.casing, 'line-width': 8, 'line-opacity': 0.3 },
    },
    {
      id: 'tarvo-route-selection-casing',
      type: 'line',
      source: ROUTE_SOURCES.selection,
      layout: { ...line, visibility: selection },
      paint: { 'line-color': c.casing, 'line-width': 8, 'line-opacity': 0.5 },
    },
    {
      id: 'tarvo-route',
      type: 'line',
      source: ROUTE_SOURCES.route,
      layout: { ...line, visibility: route },
      paint: { 'line-color': c.route, 'line-width': 5, 'line-opacity': 0.6 },
    },
    {
      id: 'tarvo-route-selection',
      type: 'line',
      source: ROUTE_SOURCES.selection,
      layout: { ...line, visibility: selection },
      paint: { 'line-color': c.selection, 'line-width': 5 },
    },
    {
      id: 'tarvo-route-colour',
      type: 'line',
      source: ROUTE_SOURCES.colour,
      layout: { ...line, visibility: selection },
      paint: { 'line-color': ['get', 'colour'], 'line-width': 5 },
    },
    {
      id: 'tarvo-compare-hover',
      type: 'circle',
      source: ROUTE_SOURCES.compareHover,
      paint: { 'circle-radius': 4.5, 'circle-opacity': 0, 'circle-stroke-width': 2, 'circle-stroke-color': c.route },
    },
    {
      id: 'tarvo-route-hover',
      type: 'circle',
      source: ROUTE_SOURCES.hover,
      paint: {
        'circle-radius': 3,
        'circle-color': c.marker,
        'circle-stroke-width': 1.5,
        'circle-stroke-color': c.casing,
        'circle-stroke-opacity': 0.5,
      },
    },
  ];
}

function terrainLayers(style: ResolvedMapStyle, overlays: Overlays): { under: LayerSpecification[]; labels: LayerSpecification[] } {
  const t = TERRAIN_COLOURS[style];
  const under: LayerSpecification[] = [];
  const labels: LayerSpecification[] = [];
  if (overlays.hillshade) {
    under.push({
      id: 'tarvo-hillshade',
      type: 'hillshade',
      source: HILLSHADE_SOURCE,
      paint: {
        'hillshade-exaggeration': t.exaggeration,
        'hillshade-shadow-color': t.shadow,
        'hillshade-highlight-color': t.highlight,
        'hillshade-accent-color': t.accent,
      },
    });
  }
  if (overlays.contours) {
    under.push({
      id: 'tarvo-contour-lines',
      type: 'line',
      source: CONTOUR_SOURCE,
      'source-layer': 'contours',
      paint: { 'line-color': t.contour, 'line-width': ['match', ['get', 'level'], 1, 1.1, 0.5] },
    });
    labels.push({
      id: 'tarvo-contour-labels',
      type: 'symbol',
      source: CONTOUR_SOURCE,
      'source-layer': 'contours',
      filter: ['>', ['get', 'level'], 0],
      layout: {
        'symbol-placement': 'line',
        'text-field': ['concat', ['number-format', ['get', 'ele'], {}], ' m'],
        'text-font': ['Noto Sans Regular'],
        'text-size': 10,
      },
      paint: { 'text-color': t.label, 'text-halo-color': t.halo, 'text-halo-width': 1 },
    });
  }
  return { under, labels };
}

export function buildMapStyle(input: MapStyleInput): StyleSpecification {
  const assets = trimTrailingSlashes(input.assetsUrl ?? MAP_ASSETS_URL);
  const { overlays } = input;
  let base = basemapLayers(BASEMAP_SOURCE, mapFlavor(input.style), { lang: 'en' });
  if (!overlays.labels) base = base.filter((l) => l.type !== 'symbol' || l.id === 'pois');
  if (!overlays.pois) base = base.filter((l) => l.id !== 'pois');

  const sources: Record<string, SourceSpecification> = {
    [BASEMAP_SOURCE]: { type: 'vector', url: archiveUrl(BASEMAP_SOURCE_KEY), attribution: BASEMAP_ATTRIBUTION },
  };
  let all: LayerSpecification[] = base;
  if (input.terrain) {
    const dem = {
      type: 'raster-dem',
      url: archiveUrl(TERRAIN_SOURCE_KEY),
      encoding: 'terrarium',
      tileSize: 512,
      maxzoom: 12,
      attribution: TERRAIN_ATTRIBUTION,
    } as const;
    sources[HILLSHADE_SOURCE] = { ...dem };
    sources[TERRAIN_3D_SOURCE] = { ...dem };
    if (input.contourTiles) {
      sources[CONTOUR_SOURCE] = { type: 'vector', tiles: [input.contourTiles], minzoom: 11, maxzoom: 15 };
    }
    const terrain = terrainLayers(input.style, input.contourTiles ? overlays : { ...overlays, contours: false });
    const water = base.findIndex((l) => l.id === 'water');
    const firstText = base.findIndex((l) => l.type === 'symbol');
    const underAt = water >= 0 ? water : firstText >= 0 ? firstText : base.length;
    const labelsAt = firstText >= 0 ? firstText : base.length;
    all = [...base.slice(0, underAt), ...terrain.under, ...base.slice(underAt, labelsAt), ...terrain.labels, ...base.slice(labelsAt)];
  }
  const colours = routeColours(input.style);
  for (const [name, id] of Object.entries(ROUTE_SOURCES) as [RouteSourceName, string][]) {
    sources[id] = { type: 'geojson', data: (input.data?.[name] ?? EMPTY_COLLECTION) as never };
  }
  all = [...all, ...routeLayers(colours, overlays)];
  if (!assets) all = all.filter((l) => l.type !== 'symbol');

  const style: StyleSpecification = { version: 8, sources, layers: all };
  if (assets) {
    style.glyphs = `${assets}/fonts/{fontstack}/{range}.pbf`;
    style.sprite = `${assets}/sprites/v4/${input.style === 'dark' ? 'dark' : 'light'}`;
  }
  if (input.terrain && overlays.terrain3d) style.terrain = { source: TERRAIN_3D_SOURCE, exaggeration: 1.2 };
  return style;
}
