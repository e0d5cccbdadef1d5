// Plane geometry in the bike plane: points are [x, y] pairs in mm, angles in
// radians unless a routine says degrees.

export type Point = [number, number];

/** Pitch of the roller chain, mm. */
export const CHAIN_PITCH = 12.7;

export function distance(a: readonly number[], b: readonly number[]): number {
  return Math.hypot((b[0] ?? 0) - (a[0] ?? 0), (b[1] ?? 0) - (a[1] ?? 0));
}

/** Angle of b − a in [−π, π], from the arc-cosine of its x component. */
export function directionAngle(a: readonly number[], b: readonly number[]): number {
  const dx = (b[0] ?? 0) - (a[0] ?? 0);
  const dy = (b[1] ?? 0) - (a[1] ?? 0);
  const n = Math.hypot(dx, dy);
  if (n === 0) return 0;
  let c = dx / n;
  if (c > 1 || c < -1) c = Math.round(c * 1e7) / 1e7;
  const angle = Math.acos(c);
  return dy < 0 ? -angle : angle;
}

export function pointTowards(a: readonly number[], b: readonly number[], length: number): Point {
  const ax = a[0] ?? 0;
  const ay = a[1] ?? 0;
  const dx = (b[0] ?? 0) - ax;
  const dy = (b[1] ?? 0) - ay;
  const n = Math.hypot(dx, dy);
  if (n === 0) return [ax, ay];
  return [ax + (dx / n) * length, ay + (dy / n) * length];
}

/**
 * Tangent points of the outer common tangent of the circles (c1, r1) and
 * (c2, r2) on the left of the direction from c1 to c2.
 */
export function commonTangent(
  c1: readonly number[],
  c2: readonly number[],
  r1: number,
  r2: number,
): [Point, Point] {
  const dx = (c2[0] ?? 0) - (c1[0] ?? 0);
  const dy = (c2[1] ?? 0) - (c1[1] ?? 0);
  const alpha = Math.atan2(dy, dx) - Math.asin((r1 - r2) / Math.hypot(dx, dy));
  const nx = -Math.sin(alpha);
  const ny = Math.cos(alpha);
  return [
    [(c1[0] ?? 0) + r1 * nx, (c1[1] ?? 0) + r1 * ny],
    [(c2[0] ?? 0) + r2 * nx, (c2[1] ?? 0) + r2 * ny],
  ];
}

/**
 * Distance from p to the line through a and b. Clamped, a foot beyond the
 * x range of a and b measures to the nearer end instead.
 */
export function pointLineDistance(
  a: readonly number[],
  b: readonly number[],
  p: readonly number[],
  clamped = false,
): number {
  const ax = a[0] ?? 0;
  const ay = a[1] ?? 0;
  const bx = b[0] ?? 0;
  const by = b[1] ?? 0;
  const dx = bx - ax;
  const dy = by - ay;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return distance(b, p);
  const px = p[0] ?? 0;
  const py = p[1] ?? 0;
  if (clamped) {
    const t = ((px - ax) * dx + (py - ay) * dy) / len2;
    const footX = ax + t * dx;
    const hiEnd = ax >= bx ? a : b;
    const loEnd = ax >= bx ? b : a;
    if (footX > (hiEnd[0] ?? 0)) return distance(hiEnd, p);
    if (footX < (loEnd[0] ?? 0)) return distance(loEnd, p);
  }
  return Math.abs(dy * px - dx * py + bx * ay - by * ax) / Math.sqrt(len2);
}

/** Convex hull by a Graham scan; three points or fewer are returned as they are. */
export function convexHull(points: readonly Point[]): Point[] {
  if (points.length <= 3) return points.map((p) => [p[0], p[1]]);
  let pivot = points[0]!;
  for (const p of points) {
    if (p[1] < pivot[1] || (p[1] === pivot[1] && p[0] < pivot[0])) pivot = p;
  }
  const others = points.filter((p) => !(p[0] === pivot[0] && p[1] === pivot[1]));
  const angleOf = (p: Point) => Math.atan2(p[1] - pivot[1], p[0] - pivot[0]);
  const dist2 = (p: Point) => (p[0] - pivot[0]) ** 2 + (p[1] - pivot[1]) ** 2;
  others.sort((p, q) => angleOf(p) - angleOf(q) || dist2(p) - dist2(q));
  const cross = (o: Point, a: Point, b: Point) =>
    (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
  const hull: Point[] = [[pivot[0], pivot[1]]];
  for (const p of others) {
    while (hull.length >= 2 && cross(hull[hull.length - 2]!, hull[hull.length - 1]!, p) <= 0) {
      hull.pop();
    }
    const last = hull[hull.length - 1]!;
    if (last[0] === p[0] && last[1] === p[1]) continue;
    hull.push([p[0], p[1]]);
  }
  return hull;
}

/** Pitch radius of a sprocket of `teeth` teeth for the 12.7 mm chain, mm. */
export function pitchRadius(teeth: number): number {
  return CHAIN_PITCH / (2 * Math.sin(Math.PI / teeth));
}

/** Tooth count (unrounded) whose pitch radius is r; 2 at or below half a pitch. */
export function teethFromRadius(r: number): number {
  const half = CHAIN_PITCH / 2;
  if (r <= half) return 2;
  return Math.PI / Math.asin(half / r);
}

export function toRadians(degrees: number): number {
  return (degrees * Math.PI) / 180;
}

export function sinDeg(degrees: number): number {
  return Math.sin(toRadians(degrees));
}

export function cosDeg(degrees: number): number {
  return Math.cos(toRadians(degrees));
}

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(v, lo));
}
