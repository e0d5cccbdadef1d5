// Drafts the shock outlines of data/shock-outlines.json from each model's
// reference sizes (eye-to-eye and stroke): body with its eye or trunnion
// block, shaft with its eye, a reservoir where the model has one, and the
// coil seats and spring of coil shocks. These are simple drawings made from
// dimensions, not traces of the real parts.
//
//   node web/bike/catalogues/tools/draft-shock-outlines.mjs
import { readFileSync, writeFileSync } from 'node:fs';

const dataDir = new URL('../data/', import.meta.url);
const shocks = JSON.parse(readFileSync(new URL('shocks.json', dataDir), 'utf8'));

const EYE_R = 11; // eye outer radius
const HOLE_R = 6.35; // eye bushing bore radius
const NECK = 16; // end of the body eye's straight sides
const SHAFT_NECK = 22; // end of the shaft eyelet
const ROD_R = 7.5;
const TRUNNION = { half: 12, width: 15, bolt: 4 };
const ZONE_K = { L: 0.5, S: 0, travel: 0 };

const COIL_MODELS = new Set([
  'fox-dhx2-2025',
  'fox-dhx2-2021',
  'fox-dhx2-parallel-2025',
  'fox-dhx-2022',
  'fox-dhx-live-valve-neo-2025',
  'rockshox-super-deluxe-coil-2023',
  'rockshox-vivid-coil-2027',
]);
const NO_RESERVOIR = new Set(['rockshox-deluxe-2023']);

const r3 = (v) => Math.round(v * 1000) / 1000;
const fmt = (v) => String(r3(v));

/** A symmetric contour from a list of [xStart, xEnd, halfWidth] steps, closed by the eye arc or a straight end. */
function profileRing(steps, eyeArc) {
  const bottom = [];
  for (const [x0, x1, r] of steps) bottom.push([x0, -r], [x1, -r]);
  const top = bottom.map(([x, y]) => [x, -y]).reverse();
  const pts = [...bottom, ...top].map(([x, y]) => [r3(x), r3(y)]);
  const clean = pts.filter((p, i) => i === 0 || p[0] !== pts[i - 1][0] || p[1] !== pts[i - 1][1]);
  const [start, ...rest] = clean;
  const segments = rest.map((p) => [p]);
  if (eyeArc) {
    // The last point is [0, EYE_R]; close round the eye's outer half to [0, −EYE_R] = start.
    segments.push({ to: start, center: [0, 0], sweep: 1 });
  }
  return { start, segments };
}

function circleRing(r) {
  return {
    start: [r, 0],
    segments: [
      { to: [-r, 0], center: [0, 0], sweep: 1 },
      { to: [r, 0], center: [0, 0], sweep: 1 },
    ],
  };
}

function capsuleRing(x0, x1, y0, r) {
  return {
    start: [x0, y0],
    segments: [
      [[x1, y0]],
      { to: [x1, r3(y0 + 2 * r)], center: [x1, r3(y0 + r)], sweep: 1 },
      [[x0, r3(y0 + 2 * r)]],
      { to: [x0, y0], center: [x0, r3(y0 + r)], sweep: 1 },
    ],
  };
}

function arcLarge(from, seg) {
  const a0 = Math.atan2(from[1] - seg.center[1], from[0] - seg.center[0]);
  const a1 = Math.atan2(seg.to[1] - seg.center[1], seg.to[0] - seg.center[0]);
  let sweepAngle = seg.sweep === 1 ? a1 - a0 : a0 - a1;
  while (sweepAngle <= 0) sweepAngle += 2 * Math.PI;
  return sweepAngle > Math.PI + 1e-9 ? 1 : 0;
}

function pathOf(rings) {
  const parts = [];
  for (const ring of rings) {
    let cur = ring.start;
    parts.push(`M ${fmt(cur[0])} ${fmt(cur[1])}`);
    for (const seg of ring.segments) {
      if (Array.isArray(seg) && seg.length === 1) {
        cur = seg[0];
        parts.push(`L ${fmt(cur[0])} ${fmt(cur[1])}`);
      } else if (Array.isArray(seg)) {
        const [c1, c2, p] = seg;
        parts.push(`C ${fmt(c1[0])} ${fmt(c1[1])} ${fmt(c2[0])} ${fmt(c2[1])} ${fmt(p[0])} ${fmt(p[1])}`);
        cur = p;
      } else {
        const r = Math.hypot(cur[0] - seg.center[0], cur[1] - seg.center[1]);
        parts.push(`A ${fmt(r)} ${fmt(r)} 0 ${arcLarge(cur, seg)} ${seg.sweep} ${fmt(seg.to[0])} ${fmt(seg.to[1])}`);
        cur = seg.to;
      }
    }
    parts.push('Z');
  }
  return parts.join(' ');
}

function part(id, name, anchor, z, rings, stretch) {
  return { id, name, anchor, z, when: {}, rings, path: pathOf(rings), stretch };
}

function draft(model, mount, ref) {
  const E = ref.eyeToEye;
  const S = ref.stroke;
  const coil = COIL_MODELS.has(model.id);
  const parallel = / parallel$/.test(ref.name);
  const spring = coil
    ? mount === 'standard'
      ? { od: 55, wire: 8, targetPitch: 24, bodySeat: 49.7, shaftSeat: 28.2 }
      : { od: 55, wire: 8, targetPitch: 24, bodySeat: 30, shaftSeat: 28.2 }
    : null;
  const bodyEnd = E - S - SHAFT_NECK - 3;
  const rodEnd = S + 40;
  const seatR = 55 / 2 + 3;

  // Body, from its eye (or trunnion block) to the seal head.
  const bodySteps = [];
  if (mount === 'trunnion') bodySteps.push([-TRUNNION.half, TRUNNION.half, TRUNNION.width]);
  else bodySteps.push([0, NECK, EYE_R]);
  let bodyStart = mount === 'trunnion' ? TRUNNION.half : NECK;
  if (coil) {
    bodySteps.push([bodyStart, spring.bodySeat - 5, 18], [spring.bodySeat - 5, spring.bodySeat, seatR]);
    bodyStart = spring.bodySeat;
    bodySteps.push([bodyStart, bodyEnd, 18]);
  } else if (NO_RESERVOIR.has(model.id)) {
    bodySteps.push([bodyStart, bodyEnd, 22]);
  } else {
    bodySteps.push([bodyStart, bodyStart + 8, 16], [bodyStart + 8, bodyEnd, 24]);
    bodyStart += 8;
  }
  const bodyRings = [profileRing(bodySteps, mount !== 'trunnion')];
  bodyRings.push(circleRing(mount === 'trunnion' ? TRUNNION.bolt : HOLE_R));
  const bodyZoneFrom = r3(bodyStart + 0.25 * (bodyEnd - bodyStart));
  const bodyZoneTo = r3(bodyStart + 0.75 * (bodyEnd - bodyStart));
  const parts = [];

  // Shaft, from its eye into the body.
  const shaftSteps = [[0, SHAFT_NECK, EYE_R]];
  if (coil) {
    shaftSteps.push(
      [SHAFT_NECK, spring.shaftSeat - 5, ROD_R + 2],
      [spring.shaftSeat - 5, spring.shaftSeat, seatR],
      [spring.shaftSeat, rodEnd, ROD_R],
    );
  } else {
    shaftSteps.push([SHAFT_NECK, rodEnd, ROD_R]);
  }
  const shaftZoneFrom = Math.round(0.24 * E);
  const shaftZoneTo = shaftZoneFrom + Math.round(0.109 * E);
  parts.push(
    part('shaft', 'Shaft', 'shaft', 0, [profileRing(shaftSteps, true), circleRing(HOLE_R)], [
      { from: shaftZoneFrom, to: shaftZoneTo, k: ZONE_K, label: 'shaft' },
    ]),
  );
  parts.push(
    part('body', 'Body', 'body', 1, bodyRings, [{ from: bodyZoneFrom, to: bodyZoneTo, k: ZONE_K, label: 'body tube' }]),
  );

  if (!NO_RESERVOIR.has(model.id)) {
    const bodyR = coil ? 18 : 24;
    const resR = 14;
    const x0 = r3(bodyStart + resR);
    const x1 = parallel ? r3(bodyEnd - resR) : r3(Math.min(bodyStart + 70, bodyEnd - resR));
    const y0 = parallel ? r3(-(bodyR + 2 + 2 * resR)) : bodyR + 2;
    parts.push(part('reservoir', 'Reservoir', 'body', 2, [capsuleRing(x0, x1, y0, resR)], []));
  }
  return { version: 1, name: ref.name, reference: { eyeToEye: E, stroke: S }, parts, spring };
}

const outlines = [];
for (const model of shocks.models) {
  for (const mount of ['standard', 'trunnion']) {
    const ref = model.outlines[mount];
    if (ref) outlines.push(draft(model, mount, ref));
  }
}

const doc = {
  note: 'Every outline here is drawn from the model\'s reference dimensions (tools/draft-shock-outlines.mjs), not traced from the part.',
  source: 'drawn from dimensions',
  outlines,
};
writeFileSync(new URL('shock-outlines.json', dataDir), JSON.stringify(doc) + '\n');
console.log(`${outlines.length} outlines written`);
