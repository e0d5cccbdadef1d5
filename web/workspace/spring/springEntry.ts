// What the spring setup fields read from typed text: a coil rate, an air
// pressure, a sag, the rider's height and weight, each with the unit guessed
// from the words and the size of the number; and the read-outs in the user's
// units.
import { UnitFactors } from '@/bike/spring';

export type Entry = { value: number } | { error: string };

export const ENTRY_ERROR = 'Please enter a positive number.';
export const SAG_ERROR = 'Please enter a sag from 0 to 100 %.';

/** The first number written in the text; null when there is none or it is negative. */
export function entryNumber(text: string): number | null {
  const match = /[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?/i.exec(text);
  if (!match) return null;
  const v = Number(match[0]);
  return Number.isFinite(v) && v >= 0 ? v : null;
}

const bad = (): Entry => ({ error: ENTRY_ERROR });

/** A coil rate in N/mm: "n/" names N/mm, "lb" lb/in; else up to 150 is N/mm, above lb/in. */
export function coilRateEntry(text: string): Entry {
  const v = entryNumber(text);
  if (v === null) return bad();
  const t = text.toLowerCase();
  if (t.includes('n/')) return { value: v };
  if (t.includes('lb') || v > 150) return { value: v * UnitFactors.lb_in_to_N_mm };
  return { value: v };
}

/** An air pressure in bar: "psi" names psi, "bar" or up to 50 is bar, above psi. */
export function pressureEntry(text: string): Entry {
  const v = entryNumber(text);
  if (v === null) return bad();
  const t = text.toLowerCase();
  if (t.includes('psi')) return { value: v * UnitFactors.psi_to_bar };
  if (t.includes('bar') || v <= 50) return { value: v };
  return { value: v * UnitFactors.psi_to_bar };
}

/** A sag as a fraction: 0…100, above 1 read as a percentage. */
export function sagEntry(text: string): Entry {
  const t = text.trim().replace(/%$/, '').trim();
  const v = t === '' ? NaN : Number(t);
  if (!Number.isFinite(v) || v < 0 || v > 100) return { error: SAG_ERROR };
  return { value: v > 1 ? v / 100 : v };
}

/** The rider's height in mm from a length in any of mm, cm, m, in, ft or feet'inches. */
export function heightEntry(text: string): Entry {
  const t = text.toLowerCase();
  const feetInches = /^\s*(\d+(?:\.\d+)?)\s*'\s*(\d+(?:\.\d+)?)?\s*(?:"|'')?\s*$/.exec(t);
  const v = entryNumber(text);
  if (v === null || v <= 0) return bad();
  if (t.includes('mm')) return { value: v };
  if (t.includes('cm')) return { value: v * 10 };
  if (t.includes('m')) return { value: v * 1000 };
  if (t.includes('in')) return { value: v * UnitFactors.in_to_mm };
  if (t.includes('ft')) return { value: v * 12 * UnitFactors.in_to_mm };
  if (feetInches && (t.match(/'/g) ?? []).length === 1) {
    const inches = Number(feetInches[1]) * 12 + Number(feetInches[2] ?? 0);
    return inches > 0 ? { value: inches * UnitFactors.in_to_mm } : bad();
  }
  if (v >= 1000) return { value: v };
  if (v >= 100) return { value: v * 10 };
  if (v >= 10) return { value: v * UnitFactors.in_to_mm };
  if (v > 3) return { value: v * 12 * UnitFactors.in_to_mm };
  return { value: v * 1000 };
}

/** The rider's weight in N: "n" names newtons, "kg" kilograms, "lb" pounds; else below 110 kg, else lb. */
export function weightEntry(text: string): Entry {
  const v = entryNumber(text);
  if (v === null) return bad();
  const t = text.toLowerCase();
  if (t.includes('n')) return { value: v };
  if (t.includes('kg')) return { value: v * UnitFactors.kg_to_N };
  if (t.includes('lb')) return { value: v * UnitFactors.lb_to_N };
  return { value: v < 110 ? v * UnitFactors.kg_to_N : v * UnitFactors.lb_to_N };
}

export interface UnitChoice {
  springRate: number;
  pressure: number;
  height: number;
  weight: number;
}

const fixed = (v: number, digits: number): string => (Number.isFinite(v) ? v.toFixed(digits) : '-');

/** A coil rate (N/mm) shown in N/mm (0.1) or lb/in (whole). */
export function coilRateText(nPerMm: number, units: UnitChoice): string {
  return units.springRate === 1
    ? `${fixed(nPerMm, 1)} N/mm`
    : `${fixed(nPerMm / UnitFactors.lb_in_to_N_mm, 0)} lb/in`;
}

/** An air pressure (bar) shown in bar (0.01) or psi (whole). */
export function pressureText(bar: number, units: UnitChoice): string {
  return units.pressure === 1 ? `${fixed(bar, 2)} bar` : `${fixed(bar / UnitFactors.psi_to_bar, 0)} psi`;
}

/** The rider's height (mm) in cm (whole) or in (0.1). */
export function heightText(mm: number, units: UnitChoice): string {
  return units.height === 1 ? `${fixed(mm / 10, 0)} cm` : `${fixed(mm / UnitFactors.in_to_mm, 1)} in`;
}

/** The rider's weight (N) in kg (0.01) or lbs (0.1). */
export function weightText(n: number, units: UnitChoice): string {
  return units.weight === 1 ? `${fixed(n / UnitFactors.kg_to_N, 2)} kg` : `${fixed(n / UnitFactors.lb_to_N, 1)} lbs`;
}

/** A length in mm to 0.1, or "-". */
export function mmText(v: number): string {
  return Number.isFinite(v) ? `${v.toFixed(1)} mm` : '-';
}

/** A sag fraction as a percentage to 0.1, or "-". */
export function sagText(fraction: number): string {
  return Number.isFinite(fraction) ? `${(fraction * 100).toFixed(1)} %` : '-';
}
