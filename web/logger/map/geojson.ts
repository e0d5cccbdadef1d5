// The route's parts as the map's GeoJSON sources.
import type { RoutePoint } from './route';
import type { FeatureCollection } from './style';

const coords = (line: readonly RoutePoint[]) => line.map((p) => [p.lon, p.lat]);

export function lineCollection(lines: readonly (readonly RoutePoint[])[]): FeatureCollection {
  return {
    type: 'FeatureCollection',
    features: lines.filter((l) => l.length >= 2).map((l) => ({ type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: coords(l) } })),
  };
}

/** One feature per segment, each with its own colour. */
export function colouredSegments(line: readonly RoutePoint[], colours: readonly string[]): FeatureCollection {
  const features: unknown[] = [];
  for (let i = 0; i + 1 < line.length && i < colours.length; i++) {
    features.push({
      type: 'Feature',
      properties: { colour: colours[i] },
      geometry: { type: 'LineString', coordinates: coords([line[i]!, line[i + 1]!]) },
    });
  }
  return { type: 'FeatureCollection', features };
}

export function pointCollection(at: RoutePoint | null): FeatureCollection {
  return {
    type: 'FeatureCollection',
    features: at ? [{ type: 'Feature', properties: {}, geometry: { type: 'Point', coordinates: [at.lon, at.lat] } }] : [],
  };
}

/** [[west, south], [east, north]] of the routes; null without a point. */
export function routeBounds(routes: readonly (readonly RoutePoint[])[]): [[number, number], [number, number]] | null {
  let w = Infinity;
  let s = Infinity;
  let e = -Infinity;
  let n = -Infinity;
  for (const r of routes) {
    for (const p of r) {
      w = Math.min(w, p.lon);
      e = Math.max(e, p.lon);
      s = Math.min(s, p.lat);
      n = Math.max(n, p.lat);
    }
  }
  return Number.isFinite(w) ? [[w, s], [e, n]] : null;
}

/** Diagonal of a bounding box in degrees (longitude scaled by the middle latitude's cosine). */
export function boundsDiagonal(b: [[number, number], [number, number]]): number {
  const k = Math.cos((((b[0][1] + b[1][1]) / 2) * Math.PI) / 180);
  return Math.hypot((b[1][0] - b[0][0]) * k, b[1][1] - b[0][1]);
}

/** True when two routes are near enough to share one camera. */
export function routesNear(a: readonly RoutePoint[], b: readonly RoutePoint[]): boolean {
  const ba = routeBounds([a]);
  const bb = routeBounds([b]);
  const joint = routeBounds([a, b]);
  if (!ba || !bb || !joint) return false;
  return boundsDiagonal(joint) <= 3 * Math.max(boundsDiagonal(ba), boundsDiagonal(bb));
}
