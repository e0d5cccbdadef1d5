// Turning the logger's live readings into what the Device tab shows: smoothed
// counts, millimetres and percent of travel, battery percent, and values held
// steady inside a dead band so they do not flicker.
import type { DeviceSettings } from './transport';

export interface TravelCounts {
  frontAdc: number;
  rearAdc: number;
}

export interface SmoothedTravel extends TravelCounts {
  /** ms since epoch of the latest sample. */
  at: number;
}

/** Time constant of the travel smoothing. */
export const TRAVEL_SMOOTHING_MS = 100;

/**
 * Moves each count towards the new sample by 1 - exp(-dt / 100 ms); the first
 * sample is taken as it is, a sample no later than the last one moves nothing.
 */
export function smoothTravel(previous: SmoothedTravel | null, sample: TravelCounts, at: number): SmoothedTravel {
  if (!previous) return { frontAdc: sample.frontAdc, rearAdc: sample.rearAdc, at };
  const dt = at - previous.at;
  const share = dt > 0 ? 1 - Math.exp(-dt / TRAVEL_SMOOTHING_MS) : 0;
  return {
    frontAdc: previous.frontAdc + (sample.frontAdc - previous.frontAdc) * share,
    rearAdc: previous.rearAdc + (sample.rearAdc - previous.rearAdc) * share,
    at: Math.max(previous.at, at),
  };
}

export function countRange(adcBits: number): number {
  return 2 ** adcBits - 1;
}

/** The count's share of the sensor's range, 0..1, turned round when the sensor is inverted. */
function countShare(count: number, settings: DeviceSettings): number {
  const share = Math.min(1, Math.max(0, count / countRange(settings.adcBits)));
  return settings.invert ? 1 - share : share;
}

export type ZeroSource = 'fixed' | 'raw';

export interface TravelMm {
  frontMm: number;
  rearMm: number;
  frontPct: number;
  rearPct: number;
  zeroSource: ZeroSource;
}

/**
 * Counts to millimetres from the zero: a stored top-out (fixed zero) goes
 * through the same share and inversion as a live count; without one the zero
 * is the end of the sensor's stroke.
 */
export function travelFromCounts(counts: TravelCounts, settings: DeviceSettings): TravelMm {
  const fixed = settings.zeroMode.kind === 'fixed' ? settings.zeroMode : null;
  const frontZero = fixed ? countShare(fixed.frontAdc, settings) : 0;
  const rearZero = fixed ? countShare(fixed.rearAdc, settings) : 0;
  const frontMm = (countShare(counts.frontAdc, settings) - frontZero) * settings.frontSensorTravel;
  const rearMm = (countShare(counts.rearAdc, settings) - rearZero) * settings.rearSensorTravel;
  return {
    frontMm,
    rearMm,
    frontPct: (frontMm * 100) / settings.forkTravel,
    rearPct: (rearMm * 100) / settings.shockTravel,
    zeroSource: fixed ? 'fixed' : 'raw',
  };
}

/** Battery percent from the cell voltage (a cubic fitted to the cell's discharge curve), 0..100. */
export function batteryPercent(volts: number): number {
  const pct = Math.round(720.45 * volts ** 3 - 8977.5 * volts ** 2 + 37360 * volts - 51825);
  return Math.min(100, Math.max(0, pct));
}

export interface SteadyRule {
  decimals: number;
  deadBand: number;
}

/**
 * The shown value: the last one while the new value stays within the dead
 * band of it, else the new value rounded to the rule's decimals.
 */
export function steadyValue(shown: number | null, next: number, rule: SteadyRule): number {
  if (shown !== null && Math.abs(next - shown) <= rule.deadBand) return shown;
  const scale = 10 ** rule.decimals;
  return Math.round(next * scale) / scale;
}

/** Travel in mm: 0.1 mm steps, held within 0.3 mm or three counts, whichever is larger. */
export function travelRule(sensorTravel: number, adcBits: number): SteadyRule {
  return { decimals: 1, deadBand: Math.max(0.3, (3 * sensorTravel) / countRange(adcBits)) };
}
export const PERCENT_RULE: SteadyRule = { decimals: 0, deadBand: 0.75 };
export const ACCELERATION_RULE: SteadyRule = { decimals: 2, deadBand: 0.03 };

export const STANDARD_GRAVITY = 9.81;
