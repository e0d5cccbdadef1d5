// The part drawings this project made for the outlines (see data/ and
// tools/draw-part-outlines.mjs): derailleur cages and bodies, the hanger,
// the 220 mm rotor, and the dropper controller button and actuator knob.
import derailleurData from './data/derailleur-outlines.json';
import dropperData from './data/dropper-outlines.json';
import rotorData from './data/rotor-outline.json';
import type { Shape, Vec } from '../shapes';

/** How a derailleur body stretches to the real distance between its cage pivot and mount. */
export interface BodyStretch {
  /** Direction (rad, body frame) along which the stretch band is measured. */
  angle: number;
  /** Direction (rad, body frame) the moving part slides along. */
  direction: number;
  /** Share of a length change the slide takes (0 to 1); rotation makes up the rest. */
  slideShare: number;
  /** The band [start, start + width] along `angle` that stretches. */
  start: number;
  width: number;
  /** Distance of the drawn mount hole from the cage pivot. */
  holeDistance: number;
}

/** A derailleur preset's drawing: cage (+x to the lower pulley), windows cut from it, and body (hole on +x). */
export interface DerailleurOutline {
  cage: Shape;
  cageWindows?: Shape;
  body: Shape;
  bodyStretch: BodyStretch;
}

interface DerailleurFile {
  presets: Record<string, { cage: Vec[]; cageWindows?: Vec[][]; body: Vec[]; bodyStretch: BodyStretch }>;
  hanger: { polygon: Vec[]; mountDistance: number };
}

const derailleurs = derailleurData as unknown as DerailleurFile;

/** The drawing of a derailleur preset, or null for a preset drawn with cage lines only. */
export function derailleurOutline(presetId: string | null | undefined): DerailleurOutline | null {
  if (typeof presetId !== 'string' || !Object.prototype.hasOwnProperty.call(derailleurs.presets, presetId)) return null;
  const entry = derailleurs.presets[presetId]!;
  const out: DerailleurOutline = { cage: [entry.cage], body: [entry.body], bodyStretch: entry.bodyStretch };
  if (entry.cageWindows) out.cageWindows = entry.cageWindows;
  return out;
}

/** The hanger with its axle end at the origin and its mount `mountDistance` along +x. */
export const HANGER_OUTLINE: { shape: Shape; mountDistance: number } = {
  shape: [derailleurs.hanger.polygon],
  mountDistance: derailleurs.hanger.mountDistance,
};

/** The 220 mm rotor about its centre: the disc and its holes (clockwise). */
export const ROTOR_OUTLINE: { diameter: number; shape: Shape } = {
  diameter: rotorData.diameter,
  shape: rotorData.polygons as Vec[][],
};

/** The button on a dropper controller's forward top corner: x forward, y up the post. */
export const CONTROLLER_BUTTON: Vec[] = dropperData.controllerButton as Vec[];
/** The knob at the end of a bent actuator arm: x along the arm, y across it. */
export const ACTUATOR_KNOB: Vec[] = dropperData.actuatorKnob as Vec[];
