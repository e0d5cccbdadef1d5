// Draws the part outlines that no catalogue supplies: the cages, cage
// windows and bodies of the derailleur presets, the derailleur hanger, the
// 220 mm brake rotor, and the dropper controller button and actuator knob.
// They are simple drawings made by the project from each part's stated
// dimensions, not traces of the real parts, and are written to ../data/.
//
//   node web/bike/outlines/tools/draw-part-outlines.mjs
//
// Derailleur frames: a cage runs along +x from its pivot (the origin) to the
// lower pulley centre, the upper pulley where the preset's offsets put it; a
// body has its cage-pivot knuckle at the origin and its mount hole on +x at
// the preset's hole distance. Polygons are counter-clockwise, holes
// clockwise, in millimetres with y up.
import { readFileSync, writeFileSync } from 'node:fs';

const dataDir = new URL('../data/', import.meta.url);
const catalogue = JSON.parse(readFileSync(new URL('../../../bike/catalogues/data/derailleurs.json', import.meta.url), 'utf8'));

const NOTE = 'Drawn by the project, not traced from the part';
const r3 = (v) => Math.round(v * 1000) / 1000;
const pt = ([x, y]) => [r3(x), r3(y)];
const pitchRadius = (teeth) => 12.7 / (2 * Math.sin(Math.PI / teeth));

function circle([cx, cy], r, steps = Math.max(24, Math.ceil(r * 2))) {
  const out = [];
  for (let i = 0; i < steps; i++) {
    const a = (2 * Math.PI * i) / steps;
    out.push([cx + r * Math.cos(a), cy + r * Math.sin(a)]);
  }
  return out;
}

/** Convex hull (monotone chain), counter-clockwise. */
function hull(points) {
  const p = [...points].sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const turn = (o, a, b) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
  const half = (list) => {
    const out = [];
    for (const q of list) {
      while (out.length >= 2 && turn(out[out.length - 2], out[out.length - 1], q) <= 0) out.pop();
      out.push(q);
    }
    out.pop();
    return out;
  };
  return [...half(p), ...half([...p].reverse())];
}

/** JSON with every [x, y] pair on one line. */
const jsonText = (value) => `${JSON.stringify(value, null, 1).replace(/\[\s+(-?[\d.e-]+),\s+(-?[\d.e-]+)\s+\]/g, '[$1, $2]')}\n`;

const hullOfDiscs = (discs) => hull(discs.flatMap(([c, r]) => circle(c, r))).map(pt);
const rotate = ([x, y], a) => [x * Math.cos(a) - y * Math.sin(a), x * Math.sin(a) + y * Math.cos(a)];
const lerp = (a, b, t) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];

// Body stretch of each preset: the band (start, width along `angle`) that
// stretches, the direction its parallelogram links slide along, how much of
// a length change the slide takes, and the drawn hole distance.
const STRETCH = {
  'shimano-m8100-sgs': [0.57114, 0.52849, 1, 54.958, 4.63, 87.523],
  'shimano-m8100-gs': [0.57114, 0.52849, 1, 54.958, 4.63, 87.523],
  'sram-ttype': [0.46955, 0.35746, 1, 17.222, 50.792, 127.531],
  'shimano-m820': [0.35119, 1.28373, 0, 29.354, 20.778, 64.786],
  'sram-ttype-dh': [0.64725, 0.54316, 1, 19.27, 37.506, 96.873],
  'sram-gx-dh': [0.31791, 0.59151, 1, 28.158, 37.772, 100.388],
};
const WINDOWED = new Set(['sram-ttype', 'sram-ttype-dh', 'sram-gx-dh']);

function cageOf(geometry, windowed) {
  const [lx, ly] = geometry.lowerPulleyOffset;
  const turn = -Math.atan2(ly, lx);
  const lower = [Math.hypot(lx, ly), 0];
  const upper = rotate(geometry.upperPulleyOffset, turn);
  const upperR = pitchRadius(geometry.upperPulleyTeeth) + 4;
  const lowerR = pitchRadius(geometry.lowerPulleyTeeth) + 4;
  const cage = hullOfDiscs([
    [[0, 0], 9],
    [upper, upperR],
    [lower, lowerR],
  ]);
  if (!windowed) return { cage };
  // Two slots along the plate between the pulleys, clear of both axles.
  const slot = (t0, t1) => hullOfDiscs([
    [lerp(upper, lower, t0), 4],
    [lerp(upper, lower, t1), 4],
  ]).reverse();
  return { cage, cageWindows: [slot(0.3, 0.42), slot(0.56, 0.7)] };
}

function bodyOf(holeDistance) {
  // The cage-pivot knuckle, the mount knuckle, and the parallelogram housing
  // between them bulging below the line that joins the two.
  return hullOfDiscs([
    [[0, 0], 11],
    [[holeDistance, 0], 10],
    [[holeDistance * 0.45, -13], 12],
  ]);
}

const presets = {};
for (const preset of catalogue.presets) {
  const stretch = STRETCH[preset.presetId];
  if (!stretch) continue;
  const [angle, direction, slideShare, start, width, holeDistance] = stretch;
  presets[preset.presetId] = {
    ...cageOf(preset.geometry, WINDOWED.has(preset.presetId)),
    body: bodyOf(holeDistance),
    bodyStretch: { angle, direction, slideShare, start, width, holeDistance },
  };
}

// The hanger: the axle end at the origin, the mount 30 mm along +x (where
// the hanger families' b-knuckle sits from the axle).
const hanger = hullOfDiscs([
  [[0, 0], 13],
  [[30, 0], 8],
  [[14, 9], 7],
]);

writeFileSync(
  new URL('derailleur-outlines.json', dataDir),
  jsonText(
    {
      note: `${NOTE}: simple drawings made from each preset's pulley offsets and pulley sizes (tools/draw-part-outlines.mjs).`,
      presets,
      hanger: { polygon: hanger, mountDistance: 30 },
    },
  ),
);

// The 220 mm rotor: braking band from 93.8 mm out, six arms across the
// spider from 36.3 mm, the hub with its centre and bolt holes inside.
function arc(r, a0, a1, steps) {
  const out = [];
  for (let i = 0; i <= steps; i++) {
    const a = a0 + ((a1 - a0) * i) / steps;
    out.push([r * Math.cos(a), r * Math.sin(a)]);
  }
  return out;
}
const DEG = Math.PI / 180;
const rotor = [circle([0, 0], 110, 180).map(pt)];
rotor.push(circle([0, 0], 17, 48).map(pt).reverse());
for (let k = 0; k < 6; k++) {
  const a = k * 60 * DEG;
  rotor.push(circle(rotate([22, 0], a), 2.7, 16).map(pt).reverse());
  // The window between two arms, its sides leaning with the arms.
  const outer = arc(90, a + 9 * DEG, a + 46 * DEG, 24);
  const inner = arc(42, a + 24 * DEG, a + 50 * DEG, 10).reverse();
  rotor.push([...outer, ...inner].map(pt).reverse());
}
for (let k = 0; k < 24; k++) rotor.push(circle(rotate([102, 0], (k * 15 + 7.5) * DEG), 2.5, 16).map(pt).reverse());

writeFileSync(
  new URL('rotor-outline.json', dataDir),
  jsonText(
    {
      note: `${NOTE}: a generic 220 mm six-bolt rotor (tools/draw-part-outlines.mjs).`,
      diameter: 220,
      polygons: rotor,
    },
  ),
);

// Dropper hardware beyond the catalogue's sizes: the button on top of a
// controller's forward end (origin at that top corner, x forward, y up the
// post) and the knob at the end of a bent actuator arm (origin at the arm's
// end, x along the arm, y across it).
const button = hull([...circle([-5, 0], 2, 16), ...circle([-11, 0], 2, 16), ...circle([-8, 2.5], 2.5, 16)]).map(pt);
const knob = hull([...circle([0, 0], 5, 20), ...circle([7, 0], 4, 20)]).map(pt);
writeFileSync(
  new URL('dropper-outlines.json', dataDir),
  jsonText(
    {
      note: `${NOTE}: the controller button and the actuator knob (tools/draw-part-outlines.mjs).`,
      controllerButton: button,
      actuatorKnob: knob,
    },
  ),
);
