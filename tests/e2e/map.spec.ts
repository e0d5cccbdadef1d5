// The route map of a recording on /daq against the real back-end, with tiny
// tile archives written into its data folder: the route drawn over the
// basemap, "Map layers" switching the hillshade, a refused first tile
// address renewed once, the messages without tiles, without GPS and without
// WebGL.
import { copyFileSync, existsSync, mkdtempSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { PNG } from 'pngjs';
import { control, seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { signInPage } from './support/session';
// @ts-expect-error a plain Node module without types
import { basemapArchive, writeMapFixtures } from '../support/map-archives.mjs';

// The archives change the one back-end's folder, so these run one after another.
test.describe.configure({ mode: 'serial' });

const dataDir = () => join(dirname(process.env.KINETRIX_BACKEND_LOG!), 'data');
const basemapFile = () => join(dataDir(), 'maps', 'basemap.pmtiles');
let rides: string;

test.beforeAll(() => {
  rides = mkdtempSync(join(tmpdir(), 'kinetrix-map-'));
  writeMapFixtures(dataDir(), rides);
  copyFileSync(join(rides, 'ride.csv'), join(rides, 'ride-again.csv'));
});

test.afterAll(() => {
  if (rides) rmSync(rides, { recursive: true, force: true });
});

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
  if (!existsSync(basemapFile())) writeFileSync(basemapFile(), basemapArchive() as Buffer);
});

async function openRide(page: Page, file: string): Promise<Locator> {
  const [user] = await seedUsers([{ email: uniqueEmail('map'), emailVerified: true }]);
  await page.goto('/daq');
  await signInPage(page, user!.uid);
  await expect(page).toHaveURL(/\/daq$/);
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
  await (await chooser).setFiles(join(rides, file));
  const card = page.locator('.plot-card', { has: page.getByRole('heading', { name: 'Map', exact: true }) });
  await card.scrollIntoViewIfNeeded();
  return card;
}

/** Pixels of the map's picture within `tolerance` of a colour. */
async function pixelsNear(map: Locator, [r, g, b]: [number, number, number], tolerance = 40): Promise<number> {
  const shot = await map.screenshot().catch(() => null);
  if (!shot) return 0;
  const png = PNG.sync.read(shot);
  let n = 0;
  for (let i = 0; i < png.data.length; i += 4) {
    if (Math.abs(png.data[i]! - r) + Math.abs(png.data[i + 1]! - g) + Math.abs(png.data[i + 2]! - b) <= tolerance) n++;
  }
  return n;
}

const SELECTION: [number, number, number] = [0x72, 0x07, 0x93];
const layerIds = (page: Page) =>
  page.evaluate(() => ((window as unknown as { __kinetrixMaps?: { getStyle(): { layers: { id: string }[] } }[] }).__kinetrixMaps ?? [])[0]?.getStyle().layers.map((l) => l.id) ?? []);

test('the route draws over the basemap and Map layers switches the hillshade', async ({ page }) => {
  test.setTimeout(90_000);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const card = await openRide(page, 'ride.csv');
  const map = card.getByRole('region', { name: 'Map of the recorded GPS route' });
  await expect(map).toBeVisible({ timeout: 30_000 });
  // The whole recording is selected at first: the route is drawn in the selection colour.
  await expect.poll(() => pixelsNear(map, SELECTION), { timeout: 45_000 }).toBeGreaterThan(200);
  await expect.poll(() => layerIds(page)).toContain('tarvo-hillshade');

  await card.getByRole('button', { name: 'Map layers' }).click();
  const hillshade = card.getByRole('checkbox', { name: 'Hillshade' });
  await expect(hillshade).toBeChecked();
  await hillshade.uncheck();
  await expect.poll(() => layerIds(page)).not.toContain('tarvo-hillshade');
  expect(await layerIds(page)).toContain('tarvo-route');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tarvo.daq.map.layers.v2') ?? '{}'));
  expect(stored.overlays.hillshade).toBe(false);
  await expect(card.getByText('Some map tiles could not load')).toHaveCount(0);

  // The attribution's links open in the system browser.
  const attribution = card.locator('.maplibregl-ctrl-attrib');
  if (!(await attribution.getByRole('link', { name: 'OpenStreetMap contributors' }).isVisible())) {
    await card.locator('.maplibregl-ctrl-attrib-button').click();
  }
  await attribution.getByRole('link', { name: 'OpenStreetMap contributors' }).click();
  await expect.poll(async () => (await standIn(page).calls('open_external_url')).map((c) => (c.args as { url: string }).url)).toEqual([
    'https://www.openstreetmap.org/copyright',
  ]);
  expect(page.url()).toMatch(/\/daq$/);
  expect(errors).toEqual([]);
});

test('a comparison run gets a second map that moves with the first', async ({ page }) => {
  test.setTimeout(90_000);
  const card = await openRide(page, 'ride.csv');
  await expect(card.getByRole('region', { name: 'Map of the recorded GPS route' })).toBeVisible({ timeout: 30_000 });
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Recording menu' }).click();
  await page.getByRole('menuitem', { name: 'Add recordings' }).click();
  await (await chooser).setFiles(join(rides, 'ride-again.csv'));
  await page.getByRole('button', { name: 'Compare with' }).click();
  await page.getByRole('option', { name: 'ride.csv' }).click();
  // The map card is far wider than high: the comparison has a map of its own, each named after its run.
  const second = card.getByRole('region', { name: 'Map of the comparison GPS route' });
  await expect(second).toBeVisible({ timeout: 30_000 });
  await expect(card.getByText('ride-again.csv')).toBeVisible();
  await expect(card.getByText('ride.csv', { exact: true })).toBeVisible();
  await expect.poll(() => page.evaluate(() => (window as unknown as { __kinetrixMaps?: unknown[] }).__kinetrixMaps?.length ?? 0)).toBe(2);
  await expect.poll(() => pixelsNear(second, SELECTION), { timeout: 45_000 }).toBeGreaterThan(200);

  // The same route in both: zooming one zooms the other to the same camera.
  const zooms = () =>
    page.evaluate(() => ((window as unknown as { __kinetrixMaps: { getZoom(): number }[] }).__kinetrixMaps ?? []).map((m) => Math.round(m.getZoom() * 100) / 100));
  await expect.poll(async () => new Set(await zooms()).size, { timeout: 10_000 }).toBe(1);
  const before = (await zooms())[0]!;
  await card.getByRole('button', { name: 'Zoom in' }).click();
  await expect.poll(async () => (await zooms())[0]!, { timeout: 10_000 }).toBeGreaterThan(before + 0.9);
  await expect.poll(async () => new Set(await zooms()).size).toBe(1);
});

test('a refused first tile address is renewed once and the map still loads', async ({ page }) => {
  test.setTimeout(90_000);
  await control('DELETE', 'requests');
  await control('POST', 'faults', { faults: [{ path: '/maps/files/basemap.pmtiles', status: 403, code: 'invalid-map-address', times: 1 }] });
  try {
    const card = await openRide(page, 'ride.csv');
    const map = card.getByRole('region', { name: 'Map of the recorded GPS route' });
    await expect(map).toBeVisible({ timeout: 30_000 });
    await expect.poll(() => pixelsNear(map, SELECTION), { timeout: 45_000 }).toBeGreaterThan(200);
    const { requests } = await control<{ requests: { path: string; status: number }[] }>('GET', 'requests');
    expect(requests.filter((r) => r.path === '/maps/files/basemap.pmtiles' && r.status === 403).length).toBe(1);
    expect(requests.filter((r) => r.path === '/core/maps/access').length).toBeGreaterThanOrEqual(2);
    await expect(card.getByText('Map tiles are unavailable right now')).toHaveCount(0);
  } finally {
    await control('DELETE', 'faults');
  }
});

test('the map pane tells what is missing: tiles, GPS or WebGL', async ({ page, browser }) => {
  test.setTimeout(120_000);
  unlinkSync(basemapFile());
  try {
    const card = await openRide(page, 'ride.csv');
    await expect(card.getByText('Map tiles are unavailable right now')).toBeVisible({ timeout: 30_000 });
  } finally {
    writeFileSync(basemapFile(), basemapArchive() as Buffer);
  }

  const noGps = await browser.newPage();
  await installBridgeStandIn(noGps);
  const plain = await openRide(noGps, 'ride-no-gps.csv');
  await expect(plain.getByText('No GPS fix in this recording')).toBeVisible({ timeout: 30_000 });
  await expect(plain.getByRole('region', { name: 'Route map' })).toBeVisible();
  await noGps.close();

  const noWebGl = await browser.newPage();
  await installBridgeStandIn(noWebGl);
  await noWebGl.addInitScript(() => {
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
      if (kind === 'webgl2' || kind === 'webgl') return null;
      return (original as (...a: unknown[]) => unknown).call(this, kind, ...rest);
    } as typeof original;
  });
  const card = await openRide(noWebGl, 'ride.csv');
  await expect(card.getByText('This browser cannot show maps (WebGL is unavailable)')).toBeVisible({ timeout: 30_000 });
  await noWebGl.close();
});
