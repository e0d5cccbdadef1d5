// Writes tiny map tile archives (PMTiles v3) around a made-up ride, and the
// ride itself: a vector basemap (land, a lake, a park, roads and buildings,
// cut into tiles from GeoJSON), a terrain archive of Terrarium-encoded
// elevation PNGs (a hill the ride goes round), and logger CSV recordings of
// the ride with and without GPS columns.
//
//   node tests/support/map-archives.mjs DATA_DIR [RIDE_DIR]
//
// puts maps/basemap.pmtiles and maps/terrain.pmtiles into DATA_DIR (a
// back-end's data folder) and ride.csv and ride-no-gps.csv into RIDE_DIR.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { createRequire } from 'node:module';
import GeoJSONVT from 'geojson-vt';
import { zxyToTileId } from 'pmtiles';
import { PNG } from 'pngjs';

const require = createRequire(import.meta.url);
const vtpbf = require('vt-pbf');

/** The ride: a loop of about 600 m across round a hill. */
export const RIDE = Object.freeze({ lat: 46.55, lon: 7.95, radiusM: 300, seconds: 60, rateHz: 500, gpsHz: 10 });
const M_PER_DEG = 111_195;

export function ridePosition(t) {
  const a = (2 * Math.PI * t) / RIDE.seconds;
  const k = Math.cos((RIDE.lat * Math.PI) / 180);
  return {
    lat: RIDE.lat + (RIDE.radiusM * Math.sin(a)) / M_PER_DEG,
    lon: RIDE.lon + (RIDE.radiusM * Math.cos(a) * (1 + 0.3 * Math.sin(3 * a))) / (M_PER_DEG * k),
  };
}

/** [west, south, east, north] around the ride with a margin. */
export function rideBounds(marginM = 1500) {
  const k = Math.cos((RIDE.lat * Math.PI) / 180);
  const dLat = (RIDE.radiusM * 1.3 + marginM) / M_PER_DEG;
  const dLon = (RIDE.radiusM * 1.3 + marginM) / (M_PER_DEG * k);
  return [RIDE.lon - dLon, RIDE.lat - dLat, RIDE.lon + dLon, RIDE.lat + dLat];
}

/** Logger CSV (v5 columns) of the ride; without GPS its position columns are left out. */
export function rideCsv({ gps = true } = {}) {
  const cols = ['count', 'time', 'micros', 'front_disp', 'rear_disp', 'brake_1', 'brake_2'];
  if (gps) cols.push('gps_long', 'gps_lat', 'gps_speed');
  cols.push('flag', 'acc_frame_x', 'acc_frame_y', 'acc_frame_z', 'gyro_frame_x', 'gyro_frame_y', 'gyro_frame_z');
  const lines = [cols.join(',')];
  const rows = RIDE.seconds * RIDE.rateHz;
  const every = RIDE.rateHz / RIDE.gpsHz;
  for (let i = 0; i < rows; i++) {
    const t = i / RIDE.rateHz;
    const fix = ridePosition(Math.floor(i / every) * (every / RIDE.rateHz));
    const front = Math.round(2048 + 600 * Math.sin(t * 7) + 300 * Math.sin(t * 31));
    const rear = Math.round(2889 + 500 * Math.sin(t * 5 + 1) + 250 * Math.sin(t * 23));
    const brake = Math.sin(t / 4) > 0.6 ? 900 : 100;
    const row = [i, t.toFixed(6), Math.round((i * 1e6) / RIDE.rateHz), front, rear, brake, 100];
    if (gps) row.push(fix.lon.toFixed(7), fix.lat.toFixed(7), '8.10');
    row.push(0, (Math.sin(t * 40) * 2).toFixed(2), (Math.cos(t * 33) * 1.5).toFixed(2), (9.81 + Math.sin(t * 50) * 3).toFixed(2), '0.00', '0.00', '0.00');
    lines.push(row.join(','));
  }
  return lines.join('\n') + '\n';
}

// PMTiles v3 ----------------------------------------------------------------

function varint(out, n) {
  while (n >= 0x80) {
    out.push((n % 0x80) | 0x80);
    n = Math.floor(n / 0x80);
  }
  out.push(n);
}

function directory(entries) {
  const out = [];
  varint(out, entries.length);
  let last = 0;
  for (const e of entries) {
    varint(out, e.tileId - last);
    last = e.tileId;
  }
  for (const e of entries) varint(out, 1);
  for (const e of entries) varint(out, e.length);
  entries.forEach((e, i) => {
    const prev = entries[i - 1];
    varint(out, i > 0 && e.offset === prev.offset + prev.length ? 0 : e.offset + 1);
  });
  return Buffer.from(out);
}

/**
 * An archive of the tiles {z, x, y, data}: one root directory, gzip inside,
 * tiles stored as given (`tileType` 1 vector, 2 PNG; `tileCompression` 1 none, 2 gzip).
 */
export function pmtilesArchive(tiles, { tileType, tileCompression, bounds, metadata }) {
  const sorted = tiles.map((t) => ({ ...t, tileId: zxyToTileId(t.z, t.x, t.y) })).sort((a, b) => a.tileId - b.tileId);
  let offset = 0;
  const entries = sorted.map((t) => {
    const e = { tileId: t.tileId, offset, length: t.data.length };
    offset += t.data.length;
    return e;
  });
  const root = gzipSync(directory(entries));
  const meta = gzipSync(Buffer.from(JSON.stringify(metadata)));
  const data = Buffer.concat(sorted.map((t) => t.data));
  const header = Buffer.alloc(127);
  header.write('PMTiles', 0, 'latin1');
  header.writeUInt8(3, 7);
  const u64 = (at, v) => header.writeBigUInt64LE(BigInt(v), at);
  const rootAt = 127;
  const metaAt = rootAt + root.length;
  const dataAt = metaAt + meta.length;
  u64(8, rootAt);
  u64(16, root.length);
  u64(24, metaAt);
  u64(32, meta.length);
  u64(40, dataAt);
  u64(48, 0);
  u64(56, dataAt);
  u64(64, data.length);
  u64(72, sorted.length);
  u64(80, sorted.length);
  u64(88, sorted.length);
  header.writeUInt8(1, 96); // clustered
  header.writeUInt8(2, 97); // internal compression: gzip
  header.writeUInt8(tileCompression, 98);
  header.writeUInt8(tileType, 99);
  const zooms = sorted.map((t) => t.z);
  header.writeUInt8(Math.min(...zooms), 100);
  header.writeUInt8(Math.max(...zooms), 101);
  const e7 = (v) => Math.round(v * 1e7);
  header.writeInt32LE(e7(bounds[0]), 102);
  header.writeInt32LE(e7(bounds[1]), 106);
  header.writeInt32LE(e7(bounds[2]), 110);
  header.writeInt32LE(e7(bounds[3]), 114);
  header.writeUInt8(12, 118);
  header.writeInt32LE(e7(RIDE.lon), 119);
  header.writeInt32LE(e7(RIDE.lat), 123);
  return Buffer.concat([header, root, meta, data]);
}

function tileRange(bounds, z) {
  const n = 2 ** z;
  const x = (lon) => Math.floor(((lon + 180) / 360) * n);
  const y = (lat) => {
    const r = (lat * Math.PI) / 180;
    return Math.floor(((1 - Math.log(Math.tan(r) + 1 / Math.cos(r)) / Math.PI) / 2) * n);
  };
  return { x0: x(bounds[0]), x1: x(bounds[2]), y0: y(bounds[3]), y1: y(bounds[1]) };
}

function tileLonLat(z, x, y) {
  const n = 2 ** z;
  const lon = (x / n) * 360 - 180;
  const lat = (Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / n))) * 180) / Math.PI;
  return { lon, lat };
}

const square = (lon, lat, halfM, kind) => {
  const k = Math.cos((lat * Math.PI) / 180);
  const dx = halfM / (M_PER_DEG * k);
  const dy = halfM / M_PER_DEG;
  return {
    type: 'Feature',
    properties: kind,
    geometry: { type: 'Polygon', coordinates: [[[lon - dx, lat - dy], [lon + dx, lat - dy], [lon + dx, lat + dy], [lon - dx, lat + dy], [lon - dx, lat - dy]]] },
  };
};

/** The basemap's layers as GeoJSON, in the layer names and kinds the basemap style reads. */
function basemapLayers() {
  const b = rideBounds();
  const k = Math.cos((RIDE.lat * Math.PI) / 180);
  const east = RIDE.lon + 700 / (M_PER_DEG * k);
  const road = (coords, kind) => ({ type: 'Feature', properties: { kind, kind_detail: kind === 'major' ? 'primary' : 'residential', min_zoom: 5 }, geometry: { type: 'LineString', coordinates: coords } });
  return {
    earth: { type: 'FeatureCollection', features: [{ type: 'Feature', properties: { kind: 'earth' }, geometry: { type: 'Polygon', coordinates: [[[b[0], b[1]], [b[2], b[1]], [b[2], b[3]], [b[0], b[3]], [b[0], b[1]]]] } }] },
    water: { type: 'FeatureCollection', features: [square(east, RIDE.lat, 150, { kind: 'water', kind_detail: 'lake', min_zoom: 5 })] },
    landuse: { type: 'FeatureCollection', features: [square(RIDE.lon, RIDE.lat, 120, { kind: 'park', min_zoom: 5 })] },
    roads: {
      type: 'FeatureCollection',
      features: [
        road([[b[0], RIDE.lat - 0.004], [b[2], RIDE.lat - 0.004]], 'major'),
        road([[RIDE.lon - 0.006, b[1]], [RIDE.lon - 0.006, b[3]]], 'minor'),
      ],
    },
    buildings: {
      type: 'FeatureCollection',
      features: [0, 1, 2].map((i) => square(RIDE.lon - 0.006 + 0.0006, RIDE.lat - 0.003 + i * 0.0008, 15, { kind: 'building', min_zoom: 13 })),
    },
  };
}

/** The vector basemap archive: zooms 0 to 15 over the ride. */
export function basemapArchive() {
  const layers = basemapLayers();
  const indexes = Object.fromEntries(Object.entries(layers).map(([name, fc]) => [name, new GeoJSONVT(fc, { maxZoom: 15, indexMaxZoom: 0, tolerance: 1, buffer: 64 })]));
  const tiles = [];
  const bounds = rideBounds();
  for (let z = 0; z <= 15; z++) {
    const r = tileRange(bounds, z);
    for (let x = r.x0; x <= r.x1; x++) {
      for (let y = r.y0; y <= r.y1; y++) {
        const parts = {};
        for (const [name, index] of Object.entries(indexes)) {
          const tile = index.getTile(z, x, y);
          if (tile && tile.features.length) parts[name] = tile;
        }
        if (Object.keys(parts).length) tiles.push({ z, x, y, data: gzipSync(Buffer.from(vtpbf.fromGeojsonVt(parts, { version: 2 }))) });
      }
    }
  }
  const vector_layers = Object.keys(layers).map((id) => ({ id, fields: {}, minzoom: 0, maxzoom: 15 }));
  return pmtilesArchive(tiles, { tileType: 1, tileCompression: 2, bounds, metadata: { name: 'test basemap', vector_layers } });
}

/** Height in metres: a 300 m hill in the middle of the ride on a 1,200 m plain. */
export function elevationAt(lon, lat) {
  const k = Math.cos((RIDE.lat * Math.PI) / 180);
  const dx = (lon - RIDE.lon) * M_PER_DEG * k;
  const dy = (lat - RIDE.lat) * M_PER_DEG;
  return 1200 + 300 * Math.exp(-(dx * dx + dy * dy) / (2 * 400 * 400));
}

const TERRAIN_TILE_PX = 512;

function terrariumPng(z, x, y) {
  const png = new PNG({ width: TERRAIN_TILE_PX, height: TERRAIN_TILE_PX });
  const nw = tileLonLat(z, x, y);
  const se = tileLonLat(z, x + 1, y + 1);
  for (let py = 0; py < TERRAIN_TILE_PX; py++) {
    const lat = nw.lat + ((py + 0.5) / TERRAIN_TILE_PX) * (se.lat - nw.lat);
    for (let px = 0; px < TERRAIN_TILE_PX; px++) {
      const lon = nw.lon + ((px + 0.5) / TERRAIN_TILE_PX) * (se.lon - nw.lon);
      const v = elevationAt(lon, lat) + 32768;
      const i = (py * TERRAIN_TILE_PX + px) * 4;
      png.data[i] = Math.floor(v / 256);
      png.data[i + 1] = Math.floor(v) % 256;
      png.data[i + 2] = Math.floor((v % 1) * 256);
      png.data[i + 3] = 255;
    }
  }
  return PNG.sync.write(png);
}

/** The terrain archive: Terrarium PNGs of 512 px, zooms 0 to 12, over the ride. */
export function terrainArchive() {
  const bounds = rideBounds(500);
  const tiles = [];
  for (let z = 0; z <= 12; z++) {
    const r = tileRange(bounds, z);
    for (let x = r.x0; x <= r.x1; x++) for (let y = r.y0; y <= r.y1; y++) tiles.push({ z, x, y, data: terrariumPng(z, x, y) });
  }
  return pmtilesArchive(tiles, { tileType: 2, tileCompression: 1, bounds, metadata: { name: 'test terrain', encoding: 'terrarium' } });
}

/** Writes the archives into DATA_DIR/maps (terrain optional) and the rides into RIDE_DIR. */
export function writeMapFixtures(dataDir, rideDir = dataDir, { terrain = true } = {}) {
  mkdirSync(join(dataDir, 'maps'), { recursive: true });
  writeFileSync(join(dataDir, 'maps', 'basemap.pmtiles'), basemapArchive());
  if (terrain) writeFileSync(join(dataDir, 'maps', 'terrain.pmtiles'), terrainArchive());
  mkdirSync(rideDir, { recursive: true });
  writeFileSync(join(rideDir, 'ride.csv'), rideCsv());
  writeFileSync(join(rideDir, 'ride-no-gps.csv'), rideCsv({ gps: false }));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [dataDir, rideDir] = process.argv.slice(2);
  if (!dataDir) {
    console.error('usage: node tests/support/map-archives.mjs DATA_DIR [RIDE_DIR]');
    process.exit(2);
  }
  writeMapFixtures(dataDir, rideDir ?? dataDir);
}
