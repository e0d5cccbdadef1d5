import { describe, expect, it, vi } from 'vitest';
import { validateStyleMin } from '@maplibre/maplibre-gl-style-spec';
import type { StorageAccess } from '@/shared';
import { createMapAccessStore, MAP_ACCESS_STORAGE_KEY, type AccessAnswer, type MapAccess } from './access';
import { AccessSource, BASEMAP_SOURCE_KEY, NO_TERRAIN_LINK, TERRAIN_SOURCE_KEY } from './tileSource';
import { cutRoute, joinFixes, positionAt, prepareRoute, simplifyRoute, splitBySelection, validFixes, type RoutePoint } from './route';
import { colourByGroups, colourMode, colourScale, rampColour, routeLegend, segmentValues, valueColour } from './colour';
import { buildMapStyle, ROUTE_LAYER_IDS } from './style';
import { DEFAULT_OVERLAYS, readLayerSettings } from './settings';

const NOW = 1_800_000_000;

function memoryStorage(initial: Record<string, string> = {}): StorageAccess & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    read: (k) => data[k] ?? null,
    write: (k, v) => {
      data[k] = v;
      return { ok: true };
    },
    remove: (k) => void delete data[k],
  };
}

const access = (expires: number, tag = 'a', terrain = true): MapAccess => ({
  basemap: { url: `https://maps.test/basemap?${tag}`, expires },
  terrain: terrain ? { url: `https://maps.test/terrain?${tag}`, expires: expires + 10 } : null,
});

function store(opts: { cached?: MapAccess; answers?: AccessAnswer[]; signedIn?: boolean; mode?: 'signed' | 'override' } = {}) {
  const storage = memoryStorage(opts.cached ? { [MAP_ACCESS_STORAGE_KEY]: JSON.stringify(opts.cached) } : {});
  const answers = [...(opts.answers ?? [])];
  const request = vi.fn(async (): Promise<AccessAnswer> => answers.shift() ?? { ok: true, data: access(NOW + 7 * 86_400, 'fresh') });
  const s = createMapAccessStore({
    mode: opts.mode ?? 'signed',
    request,
    isSignedIn: () => opts.signedIn ?? true,
    nowS: () => NOW,
    storage,
  });
  return { s, request, storage };
}

describe('map access', () => {
  it('uses a cached access only when it lasts more than a day', async () => {
    const kept = store({ cached: access(NOW + 86_401) });
    expect((await kept.s.get()).basemap.url).toContain('?a');
    expect(kept.request).not.toHaveBeenCalled();

    const due = store({ cached: access(NOW + 86_400) });
    expect((await due.s.get()).basemap.url).toContain('?fresh');
    expect(due.request).toHaveBeenCalledTimes(1);
    expect(JSON.parse(due.storage.data[MAP_ACCESS_STORAGE_KEY]!).basemap.url).toContain('?fresh');

    // A cached access without terrain, or one that is not an access, is dropped.
    for (const cached of [access(NOW + 90_000, 'a', false), { basemap: 'x' } as unknown as MapAccess]) {
      const other = store({ cached });
      await other.s.get();
      expect(other.request).toHaveBeenCalledTimes(1);
    }
  });

  it('keeps one request in flight', async () => {
    const { s, request } = store();
    const [a, b] = await Promise.all([s.get(), s.get()]);
    expect(a).toBe(b);
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('turns failures into access errors', async () => {
    const cases: [Parameters<typeof store>[0], string, string][] = [
      [{ mode: 'override' }, 'unavailable', 'Map access is not requested here (override)'],
      [{ signedIn: false }, 'signed-out', 'Not signed in'],
      [{ answers: [{ ok: false, status: 401 }] }, 'signed-out', 'Not signed in'],
      [{ answers: [{ ok: false, status: 503, message: 'No map tiles are installed' }] }, 'unavailable', 'No map tiles are installed'],
      [{ answers: [{ ok: false, status: 502 }] }, 'unavailable', 'Map access refused (502)'],
    ];
    for (const [opts, reason, message] of cases) {
      await expect(store(opts).s.get()).rejects.toMatchObject({ reason, message });
    }
  });

  it('refreshes once after a refusal; a second refusal of the refreshed access gets it back', async () => {
    const { s, request } = store({ cached: access(NOW + 90_000) });
    const first = await s.get();
    const second = await s.refreshAfterRejection(first);
    expect(second).not.toBe(first);
    expect(await s.refreshAfterRejection(second)).toBe(second);
    // A stale access refused late joins what is held now.
    expect(await s.refreshAfterRejection(first)).toBe(second);
    expect(request).toHaveBeenCalledTimes(1);
  });
});

describe('tile source', () => {
  const bytes = { data: new ArrayBuffer(4) };
  const refused = new Error('Bad response code: 403');

  it('retries a refused read once with the fresh access', async () => {
    const { s } = store({ cached: access(NOW + 90_000) });
    const read = vi.fn().mockRejectedValueOnce(refused).mockResolvedValue(bytes);
    const source = new AccessSource(BASEMAP_SOURCE_KEY, s, read);
    expect(await source.getBytes(0, 16)).toBe(bytes);
    expect(read.mock.calls.map((c) => c[0])).toEqual(['https://maps.test/basemap?a', 'https://maps.test/basemap?fresh']);
    expect(source.getKey()).toBe('tarvo-map-tiles');
  });

  it('fails when the same access comes back, and on other errors at once', async () => {
    const { s } = store({ cached: access(NOW + 90_000) });
    await s.refreshAfterRejection(await s.get()); // the held access is already a refresh
    const read = vi.fn().mockRejectedValue(refused);
    await expect(new AccessSource(BASEMAP_SOURCE_KEY, s, read).getBytes(0, 16)).rejects.toBe(refused);
    expect(read).toHaveBeenCalledTimes(1);

    const failing = vi.fn().mockRejectedValue(new Error('Bad response code: 500'));
    await expect(new AccessSource(BASEMAP_SOURCE_KEY, store().s, failing).getBytes(0, 16)).rejects.toThrow('500');
    expect(failing).toHaveBeenCalledTimes(1);
  });

  it('refuses terrain reads without a terrain link', async () => {
    const { s } = store({ answers: [{ ok: true, data: access(NOW + 90_000, 'x', false) }] });
    await expect(new AccessSource(TERRAIN_SOURCE_KEY, s, vi.fn()).getBytes(0, 1)).rejects.toThrow(NO_TERRAIN_LINK);
  });
});

const pt = (t: number, lat: number, lon: number): RoutePoint => ({ t, lat, lon });

/** A wiggly track north-east from 46.5°N, 7.5°E, one fix a second. */
function track(n: number): RoutePoint[] {
  return Array.from({ length: n }, (_, i) => pt(i, 46.5 + i * 1e-5 + Math.sin(i / 7) * 2e-4, 7.5 + i * 1e-5 + Math.cos(i / 11) * 2e-4));
}

describe('route preparation', () => {
  it('keeps valid fixes in time order, each position once in a row', () => {
    const fixes = [pt(0, 46, 7), pt(1, 46, 7), pt(2, 91, 7), pt(3, 46, 181), pt(NaN, 46.1, 7), pt(4, NaN, 7), pt(5, 46.3, 7.1), pt(4.5, 46.2, 7)];
    expect(validFixes(fixes)).toEqual([pt(0, 46, 7), pt(5, 46.3, 7.1)]);
  });

  it('joins latitude and longitude series, reading longitude at latitude times', () => {
    const fixes = joinFixes({ x: [0, 1, 2], y: [46, 46.1, 46.2] }, { x: [0, 2], y: [7, 7.2] });
    expect(fixes.map((p) => p.lon)).toEqual([7, expect.closeTo(7.1, 9), 7.2]);
  });

  it('leaves a short route alone and brings a long one under 1,000 points', () => {
    const three = [pt(0, 46, 7), pt(1, 46.001, 7.002), pt(2, 46, 7.004)];
    expect(simplifyRoute(three)).toEqual(three);
    const long = track(20_000);
    const simple = simplifyRoute(long);
    expect(simple.length).toBeLessThanOrEqual(1_000);
    expect(simple.length).toBeGreaterThan(100);
    expect(simple[0]).toBe(long[0]);
    expect(simple.at(-1)).toBe(long.at(-1));
    expect(prepareRoute(long).length).toBeLessThan(4_004);
  });

  it('measures a point against the position at its time fraction', () => {
    // A straight line ridden faster and faster: no fix is off the line, but
    // each is far from where even speed would put it, so more than the ends stay.
    const line = Array.from({ length: 1_001 }, (_, i) => pt(i, 46 + ((i / 1_000) ** 2) * 0.01, 7));
    const kept = simplifyRoute(line);
    expect(kept.length).toBeGreaterThan(2);
    expect(kept.length).toBeLessThanOrEqual(1_000);
  });

  it('falls back to every k-th point when no tolerance fits', () => {
    const spread = Array.from({ length: 50 }, (_, i) => pt(i, (i % 2) * 80, i * 3));
    const out = simplifyRoute(spread, 10);
    expect(out.length).toBeLessThanOrEqual(10);
    expect(out.at(-1)).toBe(spread.at(-1));
  });

  it('interpolates positions and cuts the route at both ends of a range', () => {
    const route = [pt(0, 46, 7), pt(10, 46.01, 7.02), pt(20, 46.02, 7.02)];
    expect(positionAt(route, 5)).toEqual({ t: 5, lat: expect.closeTo(46.005, 9), lon: expect.closeTo(7.01, 9) });
    expect(positionAt(route, -1)).toBeNull();
    expect(positionAt(route, 99)).toMatchObject({ lat: 46.02 });
    expect(cutRoute(route, 5, 15).map((p) => p.t)).toEqual([5, 10, 15]);

    const whole = splitBySelection(route, [0, 20], 20);
    expect(whole).toEqual({ outside: [], selected: route });
    const middle = splitBySelection(route, [5, 15], 20);
    expect(middle.outside.map((p) => p.map((q) => q.t))).toEqual([[0, 5], [15, 20]]);
    expect(splitBySelection(route, [0, 15], 21).outside).toHaveLength(1);
  });
});

describe('route colour', () => {
  it('picks the mode from the channel', () => {
    expect(['brake_front', 'rear_speed', 'balance', 'acc_front_z', 'gyro_bar_x', 'front_filtered', 'gps_speed'].map(colourMode)).toEqual([
      'share',
      'signed',
      'signed',
      'vibration',
      'vibration',
      'mean',
      'mean',
    ]);
  });

  it('ramps through five stops, middle for no value', () => {
    expect([0, 0.25, 0.5, 1, 2].map(rampColour)).toEqual(['#2c7bb6', '#00a6ca', '#f9d057', '#d7191c', '#d7191c']);
    expect(rampColour(0.125)).toBe('#1691c0');
    expect(valueColour(null, [0, 1])).toBe('#f9d057');
    expect(valueColour(3, [2, 2])).toBe('#f9d057');
  });

  it('scales brake channels 0..1 and signed channels symmetrically', () => {
    expect(colourScale([40, 90, 100], 'share')).toEqual([0, 1]);
    const values = Array.from({ length: 101 }, (_, i) => i - 20);
    expect(colourScale(values, 'mean')).toEqual([-15, 75]);
    expect(colourScale(values, 'signed')).toEqual([-75, 75]);
    expect(colourScale([null], 'mean')).toEqual([0, 0]);
  });

  it('sums up segments: means, nearest sample, vibration windows', () => {
    const route = [pt(0, 46, 7), pt(2, 46, 7.1), pt(4, 46, 7.2), pt(10, 46, 7.3)];
    const series = { x: [0.5, 1.5, 3, 9.9], y: [1, 3, 10, 7] };
    expect(segmentValues(route, series, 'mean')).toEqual([2, 10, 7]);
    // No sample between 4 and 8: the one nearest the middle.
    expect(segmentValues([pt(4, 46, 7), pt(8, 46, 7.1)], series, 'mean')).toEqual([10]);
    // Fewer than 3 samples in a vibration window leave the segment without a value (middle colour).
    const sparse = { x: [0, 50], y: [1, 5] };
    const values = segmentValues(route, sparse, 'vibration');
    expect(values).toEqual([null, null, null]);
    expect(valueColour(values[0]!, colourScale(values, 'vibration'))).toBe('#f9d057');
    const dense = { x: Array.from({ length: 101 }, (_, i) => i / 10), y: Array.from({ length: 101 }, (_, i) => (i % 2 ? 1 : -1)) };
    expect(segmentValues(route, dense, 'vibration')[0]).toBeCloseTo(1, 1);
  });

  it('writes the legend with the channel decimals and the vibration suffix', () => {
    expect(routeLegend('rear_speed', [-1234.5, 1234.5])).toMatchObject({ low: '-1235 mm/s', high: '1235 mm/s' });
    const acc = routeLegend('acc_frame_z', [0.123, 12.34]);
    expect(acc).toMatchObject({ label: 'Acc. Z Frame (RMS)', low: '0.1 g', high: '12.3 g' });
    expect(acc.accessibleText).toBe('Route coloured by Acc. Z Frame (RMS), from 0.1 g to 12.3 g');
    expect(routeLegend('brake_rear', [0, 1])).toMatchObject({ low: '0', high: '1' });
  });

  it('offers the recording channels by group, without latitude and longitude', () => {
    const groups = colourByGroups(['time', 'gps_lat', 'gps_long', 'gps_speed', 'brake_rear', 'rear_speed', 'front_disp']);
    expect(groups).toEqual([
      { label: 'Velocity', options: [{ key: 'rear_speed', label: 'Rear Wheel Velocity' }] },
      { label: 'GPS', options: [{ key: 'gps_speed', label: 'GPS Speed' }] },
      { label: 'Brakes', options: [{ key: 'brake_rear', label: 'Rear Brake' }] },
    ]);
  });
});

describe('map style', () => {
  const contourTiles = 'tarvo-terrain-contour://{z}/{x}/{y}?thresholds=11*100*500';
  const ids = (s: ReturnType<typeof buildMapStyle>) => s.layers.map((l) => l.id);

  it('builds valid styles in every palette, terrain layers around the basemap, route layers on top', () => {
    for (const style of ['light', 'dark', 'color'] as const) {
      const built = buildMapStyle({ style, overlays: { ...DEFAULT_OVERLAYS, terrain3d: true }, terrain: true, contourTiles, assetsUrl: 'https://assets.test' });
      expect(validateStyleMin(built)).toEqual([]);
      const order = ids(built);
      expect(order.slice(-ROUTE_LAYER_IDS.length)).toEqual([...ROUTE_LAYER_IDS]);
      expect(order.indexOf('tarvo-hillshade')).toBe(order.indexOf('water') - 2);
      expect(order.indexOf('tarvo-contour-lines')).toBe(order.indexOf('water') - 1);
      expect(built.layers[order.indexOf('tarvo-contour-labels') + 1]!.type).toBe('symbol');
      expect(built.terrain).toEqual({ source: 'tarvo-terrain-3d', exaggeration: 1.2 });
      expect(built.glyphs).toBe('https://assets.test/fonts/{fontstack}/{range}.pbf');
      expect(built.sprite).toBe(`https://assets.test/sprites/v4/${style === 'dark' ? 'dark' : 'light'}`);
    }
  });

  it('colours basemap, terrain and route per style', () => {
    const paint = (s: ReturnType<typeof buildMapStyle>, id: string) => (s.layers.find((l) => l.id === id) as { paint: Record<string, unknown> }).paint;
    const light = buildMapStyle({ style: 'light', overlays: DEFAULT_OVERLAYS, terrain: true, contourTiles, assetsUrl: '' });
    const dark = buildMapStyle({ style: 'dark', overlays: DEFAULT_OVERLAYS, terrain: true, contourTiles, assetsUrl: '' });
    expect(paint(light, 'background')['background-color']).toBe('#ebe9ec');
    expect(paint(dark, 'water')['fill-color']).toBe('#1a2230');
    expect(paint(dark, 'tarvo-hillshade')).toMatchObject({ 'hillshade-exaggeration': 0.6, 'hillshade-highlight-color': 'rgba(255, 255, 255, 0.08)' });
    expect(paint(light, 'tarvo-contour-lines')['line-color']).toBe('rgba(118, 104, 110, 0.38)');
    expect(paint(light, 'tarvo-route-selection')['line-color']).toBe('#720793');
    expect(paint(dark, 'tarvo-route-selection')['line-color']).toBe('#a86fb9');
    expect(paint(light, 'tarvo-compare-route')['line-dasharray']).toEqual([1.5, 2.5]);
  });

  it('drops terrain without a terrain link and symbol layers without assets', () => {
    const plain = buildMapStyle({ style: 'light', overlays: DEFAULT_OVERLAYS, terrain: false, assetsUrl: '' });
    expect(validateStyleMin(plain)).toEqual([]);
    expect(ids(plain).filter((id) => id.startsWith('tarvo-'))).toEqual([...ROUTE_LAYER_IDS]);
    expect(plain.layers.some((l) => l.type === 'symbol')).toBe(false);
    expect(plain.glyphs).toBeUndefined();
    expect(Object.keys(plain.sources)).not.toContain('tarvo-terrain-hillshade');
  });

  it('follows the overlays', () => {
    const off = buildMapStyle({
      style: 'light',
      overlays: { ...DEFAULT_OVERLAYS, labels: false, pois: false, hillshade: false, route: false },
      terrain: true,
      contourTiles,
      assetsUrl: 'https://assets.test',
    });
    expect(validateStyleMin(off)).toEqual([]);
    const order = ids(off);
    expect(order).not.toContain('tarvo-hillshade');
    expect(order).not.toContain('pois');
    expect(order).not.toContain('places_locality');
    expect(order).toContain('tarvo-contour-labels');
    expect((off.layers.find((l) => l.id === 'tarvo-route') as { layout: { visibility: string } }).layout.visibility).toBe('none');
  });

  it('credits the map data with links to real https pages, the ones the desktop shell opens', async () => {
    const { readFileSync } = await import('node:fs');
    const shellPages = JSON.parse(readFileSync(new URL('../../../config/map-pages.json', import.meta.url), 'utf8')) as Record<string, string>;
    const built = buildMapStyle({ style: 'light', overlays: DEFAULT_OVERLAYS, terrain: true, contourTiles, assetsUrl: '' });
    const links = Object.values(built.sources).flatMap((source) =>
      [...String((source as { attribution?: string }).attribution ?? '').matchAll(/href="([^"]*)"/g)].map((m) => m[1]!),
    );
    expect(new Set(links)).toEqual(new Set(Object.values(shellPages)));
    for (const link of new Set(links)) {
      const url = new URL(link);
      expect(url.protocol, link).toBe('https:');
      expect(url.href, link).toBe(link);
      expect(url.username + url.password + url.search + url.hash, link).toBe('');
      // No reserved names: a placeholder host leads nowhere.
      expect(url.hostname, link).not.toMatch(/(^|\.)(example|test|invalid|localhost)$|^example\.(com|org|net)$/);
    }
  });

  it('shows contour intervals per zoom', async () => {
    const { CONTOUR_THRESHOLDS } = await import('./style');
    expect(CONTOUR_THRESHOLDS).toEqual({ 11: [100, 500], 12: [50, 200], 13: [20, 100], 14: [10, 50] });
  });
});

describe('layer settings', () => {
  it('reads each field on its own', () => {
    expect(readLayerSettings(null)).toEqual({ style: 'auto', overlays: DEFAULT_OVERLAYS, colourBy: null });
    expect(readLayerSettings('not json').style).toBe('auto');
    const read = readLayerSettings(JSON.stringify({ style: 'neon', overlays: { hillshade: false, route: 'no' }, colourBy: 'rear_speed' }));
    expect(read).toEqual({ style: 'auto', overlays: { ...DEFAULT_OVERLAYS, hillshade: false }, colourBy: 'rear_speed' });
  });
});
