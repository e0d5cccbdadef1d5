// The rows of the bike metrics panel: start, sag, active and end values of
// the selected bike's results, filtered by the user's info-panel items.
import { nearestIndex } from '@/bike/numeric';
import { curveOf } from '@/bike/spring';
import type { InfoPanelKey } from '@/settings/userSettings';
import type { ClientSolveResult } from '@/bike/solver/result';
import { cogOfGear, curveForCog, withCurveBasis } from './curves';

export type MetricItem = { kind: 'row'; key: InfoPanelKey; label: string; value: string } | { kind: 'divider' };

export interface MetricsBike {
  modelYear: string | number;
  modelName: string;
  solverInfo: { shockStroke: number; usesDAQ: number; chipSolution?: { error?: boolean; shockStroke?: number } };
  drivetrainInfo: { cassetteSize: readonly number[] };
}

export interface MetricsInput {
  bike: MetricsBike | null;
  /** The stored results, or null before the first solve. */
  data: ClientSolveResult | null;
  /** The spring setup's shock-sag fraction (NaN or absent: 0). */
  shockSag: number | null | undefined;
  /** The rear travel slider, 0 to 1. */
  fraction: number;
  staticMode: boolean;
  gear: number;
  infoPanel: Readonly<Partial<Record<InfoPanelKey, boolean>>>;
}

export const METRICS_TITLE_LIMIT = 27;

/** "{model year} {model name}", or the model name alone when that is longer than 27 characters. */
export function metricsTitle(bike: Pick<MetricsBike, 'modelYear' | 'modelName'> | null): string {
  if (!bike) return '';
  const name = bike.modelName ?? '';
  if (name.length > METRICS_TITLE_LIMIT) return name;
  return `${bike.modelYear ?? ''} ${name}`.trim();
}

/** The stroke the bike is solved to: the chip solution's when it succeeded, else the bike's own within 0..150 mm. */
export function solvedShockStroke(bike: MetricsBike): number {
  const chip = bike.solverInfo.chipSolution;
  if (chip && chip.error === false && typeof chip.shockStroke === 'number' && Number.isFinite(chip.shockStroke)) return chip.shockStroke;
  const own = bike.solverInfo.shockStroke;
  return Number.isFinite(own) ? Math.min(150, Math.max(0, own)) : 0;
}

const fixed = (v: number | undefined, d: number): string | null => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(d) : null);

type Row = [InfoPanelKey, string, () => string | null];

/** The extreme of the finite values of a list, or undefined when it has none. */
function finiteExtreme(list: readonly number[], pick: (a: number, b: number) => number): number | undefined {
  let out: number | undefined;
  for (const v of list) if (Number.isFinite(v)) out = out === undefined ? v : pick(out, v);
  return out;
}

/** The panel's rows and dividers, in order; values that are not finite numbers read "-". */
export function metricItems(input: MetricsInput): MetricItem[] {
  const data = input.data && input.bike ? withCurveBasis(input.data, input.staticMode) : null;
  const bike = input.bike;
  const c = (key: string): number[] => (data ? curveOf(data, key) : []);
  const shock = c('d_shock');
  const end = shock.length - 1;
  const stroke = bike ? solvedShockStroke(bike) : 0;
  const fraction = Number.isFinite(input.fraction) ? input.fraction : 0;
  const sagFraction = typeof input.shockSag === 'number' && Number.isFinite(input.shockSag) ? input.shockSag : 0;
  const active = nearestIndex(shock, stroke * fraction);
  const sag = nearestIndex(shock, stroke * sagFraction);
  const teeth = bike ? cogOfGear(bike.drivetrainInfo.cassetteSize, input.gear) : null;
  const g = (key: string): number[] => (data ? curveForCog(data, key, teeth) : []);
  const at = (list: number[], i: number): number | undefined => (i >= 0 ? list[i] : undefined);

  const travel = (list: number[], last: number | undefined) => () => {
    const a = fixed(at(list, active), 1);
    const e = fixed(last, 1);
    return a === null || e === null ? null : `${a} / ${e}mm`;
  };
  const value = (list: () => number[], i: () => number | undefined, d: number, unit: string) => () => {
    const v = fixed(i() === undefined ? undefined : list()[i()!], d);
    return v === null ? null : `${v}${unit}`;
  };
  const S = () => 0;
  const A = () => (active >= 0 ? active : undefined);
  const G = () => (sag >= 0 ? sag : undefined);
  const E = () => (end >= 0 ? end : undefined);
  const lev = () => c('leverage_h');
  const as = () => g('antisquat');
  const ar = () => c('antirise');
  const daq = c('d_daq');
  const axle = c('axle_path');
  const axleMin = finiteExtreme(axle, (a, b) => Math.min(a, b));

  const groups: Row[][] = [
    [
      ['wheelTravel', 'Wheel Travel', travel(c('d_wheel_vert'), at(c('d_wheel_vert'), end))],
      ['shockTravel', 'Shock Travel', travel(shock, at(shock, end))],
      ...(bike?.solverInfo.usesDAQ === 1
        ? ([['daqTravel', 'DAQ Travel', travel(daq, finiteExtreme(daq.map(Math.abs), (a, b) => Math.max(a, b)))]] as Row[])
        : []),
    ],
    [
      ['leverageStart', 'Leverage Start', value(lev, S, 2, '')],
      ['leveragePos', 'Leverage Active', value(lev, A, 2, '')],
      ['leverageEnd', 'Leverage End', value(lev, E, 2, '')],
    ],
    [
      ['asStart', 'Antisquat Start', value(as, S, 1, '%')],
      ['asSag', 'Antisquat Sag', value(as, G, 1, '%')],
      ['asPos', 'Antisquat Active', value(as, A, 1, '%')],
      ['asEnd', 'Antisquat End', value(as, E, 1, '%')],
    ],
    [
      ['arStart', 'Antirise Start', value(ar, S, 1, '%')],
      ['arSag', 'Antirise Sag', value(ar, G, 1, '%')],
      ['arPos', 'Antirise Active', value(ar, A, 1, '%')],
      ['arEnd', 'Antirise End', value(ar, E, 1, '%')],
    ],
    [
      ['chainGrowthPos', 'Chain Growth Active', value(() => g('chaingrowth_total'), A, 1, ' mm')],
      ['chainGrowthEnd', 'Chain Growth Total', value(() => g('chaingrowth_total'), E, 1, ' mm')],
      ['pedalKickbackPos', 'Pedal Kick. Active', value(() => g('pedal_kickback'), A, 1, ' deg')],
      ['pedalKickbackEnd', 'Pedal Kick. End', value(() => g('pedal_kickback'), E, 1, ' deg')],
    ],
    [
      ['progression', 'Progression', value(() => c('progression'), E, 1, '%')],
      ['energy', 'Energy Absorbed', value(() => c('energy'), E, 0, ' Nm')],
    ],
    [
      ['wheelForceStart', 'Wheel Force Start', value(() => c('wheel_force'), S, 0, ' N')],
      ['wheelForcePos', 'Wheel Force Active', value(() => c('wheel_force'), A, 0, ' N')],
      ['wheelForceEnd', 'Wheel Force End', value(() => c('wheel_force'), E, 0, ' N')],
    ],
    [
      ['wheelRateStart', 'Wheel Rate Start', value(() => c('wheel_rate'), S, 0, ' N/mm')],
      ['wheelRatePos', 'Wheel Rate Active', value(() => c('wheel_rate'), A, 0, ' N/mm')],
      ['wheelRateEnd', 'Wheel Rate End', value(() => c('wheel_rate'), E, 0, ' N/mm')],
    ],
    [
      ['axlePathPos', 'Axle Path Active', value(() => axle, A, 1, ' mm')],
      ['axlePathMax', 'Axle Path Max', () => (fixed(axleMin, 1) === null ? null : `${fixed(axleMin, 1)} mm`)],
      ['axlePathEnd', 'Axle Path End', value(() => axle, E, 1, ' mm')],
    ],
  ];

  const items: MetricItem[] = [];
  for (const group of groups) {
    const rows = group.filter(([key]) => input.infoPanel[key] === true);
    if (rows.length === 0) continue;
    if (items.length > 0) items.push({ kind: 'divider' });
    for (const [key, label, read] of rows) items.push({ kind: 'row', key, label, value: (data && read()) || '-' });
  }
  return items;
}

/**
 * The items that fit in `available` px, rows and dividers taking the heights
 * given; a divider left last is dropped.
 */
export function fitItems(items: readonly MetricItem[], available: number, rowPx: number, dividerPx: number): MetricItem[] {
  const out: MetricItem[] = [];
  let used = 0;
  for (const item of items) {
    used += item.kind === 'row' ? rowPx : dividerPx;
    if (used > available) break;
    out.push(item);
  }
  while (out.length > 0 && out[out.length - 1]!.kind === 'divider') out.pop();
  return out;
}
