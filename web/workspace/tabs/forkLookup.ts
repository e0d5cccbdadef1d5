// The fork lookup's choices over the catalogue: brand, model row, wheel,
// travel and offset, the axle to crown they give and the texts shown.
import { FORK_BRANDS, FORK_CATALOGUE, type ForkModel, type ForkWheelRow, type ForkYears } from './forkCatalogue';

/** "2026"; "2016–20" when both years share their first two digits; else "1999–2003". */
export function yearsLabel({ from, to }: ForkYears): string {
  if (from === to) return String(from);
  const a = String(from);
  const b = String(to);
  return a.length === 4 && b.length === 4 && a.slice(0, 2) === b.slice(0, 2) ? `${a}–${b.slice(2)}` : `${a}–${b}`;
}

export interface ForkChoice {
  /** Index of the model row in the catalogue. */
  row: number;
  wheel?: string;
  travel?: number;
  offset?: number;
}

export interface ForkResolved {
  model: ForkModel;
  wheel: ForkWheelRow;
  travel: number;
  /** null: none chosen among several published offsets, or none published. */
  offset: number | null;
  axleToCrown: number;
  canApply: boolean;
}

/** The rows of one brand's model, newest first (as the "Years" list shows them). */
export function modelRows(brand: string, model: string): number[] {
  return FORK_CATALOGUE.map((m, i) => ({ m, i }))
    .filter(({ m }) => m.brand === brand && m.model === model)
    .sort((a, b) => b.m.years.from - a.m.years.from)
    .map(({ i }) => i);
}

/** The models of a brand in catalogue order. */
export function brandModels(brand: string): string[] {
  return [...new Set(FORK_CATALOGUE.filter((m) => m.brand === brand).map((m) => m.model))];
}

/** A brand's default model: the last catalogue row of that brand and model. */
export function brandDefaultRow(brand: string): number {
  const name = FORK_BRANDS.find((b) => b.brand === brand)?.defaultModel ?? brandModels(brand)[0];
  let last = -1;
  FORK_CATALOGUE.forEach((m, i) => {
    if (m.brand === brand && m.model === name) last = i;
  });
  return last;
}

/** The latest row of a model. */
export const modelDefaultRow = (brand: string, model: string): number => modelRows(brand, model)[0] ?? -1;

/** The lookup's first choice: the first brand's default model. */
export function initialForkChoice(): ForkChoice {
  return { row: brandDefaultRow(FORK_BRANDS[0]!.brand) };
}

const round1 = (v: number): number => Math.round(v * 10) / 10;

/** Fills in what the choice leaves open: wheel, travel and offset by the lookup's rules. */
export function resolveFork(choice: ForkChoice, bikeOffset: number | null): ForkResolved {
  const model = FORK_CATALOGUE[choice.row];
  if (!model) throw new Error(`No fork catalogue row ${choice.row}`);
  const wheels = model.wheels;
  const wheel = wheels.find((w) => w.size === choice.wheel) ?? wheels.find((w) => w.size === '29') ?? wheels[0]!;
  const travels = wheel.travels;
  const travel =
    choice.travel !== undefined && travels.includes(choice.travel)
      ? choice.travel
      : wheel.defaultTravel !== undefined && travels.includes(wheel.defaultTravel)
        ? wheel.defaultTravel
        : travels[Math.floor((travels.length - 1) / 2)]!;
  const offsets = wheel.offsets;
  let offset: number | null;
  if (choice.offset !== undefined && offsets.includes(choice.offset)) offset = choice.offset;
  else if (offsets.length === 1) offset = offsets[0]!;
  else if (bikeOffset !== null && offsets.includes(bikeOffset)) offset = bikeOffset;
  else if (wheel.defaultOffset !== undefined) offset = wheel.defaultOffset;
  else offset = null;
  return { model, wheel, travel, offset, axleToCrown: round1(wheel.l + travel), canApply: offset !== null || offsets.length <= 1 };
}

/** An offset as listed: " mm", then " (default)" or its years in brackets. */
export function offsetLabel(wheel: ForkWheelRow, offset: number): string {
  const dated = wheel.offsetYears.find((o) => o.offset === offset);
  if (dated) return `${offset} mm (${yearsLabel(dated.years)})`;
  return offset === wheel.defaultOffset ? `${offset} mm (default)` : `${offset} mm`;
}

export const NO_OFFSET_TEXT = 'Not published, left unchanged';

/** What `setForkOnAllSizes` receives for the resolved choice. */
export function forkApplication(r: ForkResolved): { forkLength: number; offset?: number; forkTravel: number } {
  return { forkLength: r.axleToCrown, ...(r.offset !== null ? { offset: r.offset } : {}), forkTravel: r.travel };
}
