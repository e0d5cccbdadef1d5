// "Spring Setup Info:" of the Optimize tab: the selected bike's spring set-up
// applied to the target leverage curve, shown in the user's units.
import { SpringType, type SpringModel, type SpringSettings } from '@/bike/spring';
import { coilRateText, pressureText, type UnitChoice } from '@/workspace/spring/springEntry';

export interface SpringReadouts {
  stroke: string;
  rate: string;
  shockSag: string;
  wheelSag: string;
}

const NONE: SpringReadouts = { stroke: '-', rate: '-', shockSag: '-', wheelSag: '-' };

const fixed = (v: number | undefined, scale: number, digits: number, unit: string): string =>
  v === undefined || !Number.isFinite(v) ? '-' : `${(v * scale).toFixed(digits)}${unit}`;

/**
 * The read-outs of the spring settings the target result was given; all "-"
 * without them. A coil (a simple coil, or a measured spring without air
 * pressure) shows its rate in N/mm or lb/in, an air spring its pressure in bar
 * or psi; the rate shows "-" when no spring could be applied (no stroke).
 */
export function springReadouts(
  settings: SpringSettings | null | undefined,
  spring: Pick<SpringModel, 'basePressure'> | null | undefined,
  units: UnitChoice,
): SpringReadouts {
  if (!settings) return NONE;
  const coil = settings.springType === SpringType.SIMPLE_COIL || spring?.basePressure === 0;
  const applied = Number.isFinite(settings.shockTravel);
  return {
    stroke: fixed(settings.shockTravel, 1, 1, ' mm'),
    rate: !applied ? '-' : coil ? coilRateText(settings.coilRate, units) : pressureText(settings.airRate, units),
    shockSag: fixed(settings.shockSag, 100, 1, '%'),
    wheelSag: fixed(settings.wheelSag, 100, 1, '%'),
  };
}
