// Log axes of the spectrum and transmissibility charts and the pair labels.

const SUPERSCRIPTS = '⁰¹²³⁴⁵⁶⁷⁸⁹';

export function superscript(n: number): string {
  const digits = String(Math.abs(Math.trunc(n)))
    .split('')
    .map((c) => SUPERSCRIPTS[Number(c)])
    .join('');
  return (n < 0 ? '⁻' : '') + digits;
}

export function logTickLabel(value: number): string {
  if (!(value > 0) || !Number.isFinite(value)) return '';
  if (value >= 0.01 && value <= 9999) return String(Number(value.toPrecision(3)));
  const exp = Math.floor(Math.log10(value) + 1e-9);
  const mantissa = Number((value / 10 ** exp).toPrecision(3));
  return mantissa === 1 ? `10${superscript(exp)}` : `${mantissa}×10${superscript(exp)}`;
}

/** Ticks at 1, 2 and 5 times powers of ten (`multiples` [1] for powers only) within [min, max]. */
export function logTicks(min: number, max: number, multiples: readonly number[] = [1, 2, 5]): number[] {
  if (!(min > 0) || !(max >= min) || !Number.isFinite(max)) return [];
  const out: number[] = [];
  for (let p = Math.floor(Math.log10(min)); p <= Math.ceil(Math.log10(max)); p += 1) {
    for (const m of multiples) {
      const v = Number((m * 10 ** p).toPrecision(12));
      if (v >= min * (1 - 1e-9) && v <= max * (1 + 1e-9)) out.push(v);
    }
  }
  return out;
}

/** True when the comparison's frequencies match the primary's within 0.1 % each. */
export function sameFrequencyGrid(a: ArrayLike<number>, b: ArrayLike<number>): boolean {
  if (a.length !== b.length || a.length === 0) return false;
  for (let i = 0; i < a.length; i += 1) {
    const x = a[i]!;
    const y = b[i]!;
    if (Math.abs(x - y) > 0.001 * Math.max(Math.abs(x), Math.abs(y))) return false;
  }
  return true;
}

/** "<m.mm>e<exp>"-style exponent form for tooltip values. */
export function exponentText(value: number): string {
  if (!Number.isFinite(value)) return '—';
  const [m, e] = value.toExponential(2).split('e');
  return `${m ?? ''}×10${superscript(Number(e))}`;
}

export function frequencyText(hz: number): string {
  return `${hz.toFixed(hz < 10 ? 2 : 1)} Hz`;
}

export function spectrumFooter(fs: number, nperseg: number, segments: number): string {
  return `Δf ${(fs / nperseg).toFixed(2)} Hz · ${segments} ${segments === 1 ? 'segment' : 'segments'}`;
}

const AXIS_LETTERS = new Set(['X', 'Y', 'Z']);

/** "Acc. Z Frame" over "Acc. Z Front" reads "Frame ÷ Front Z". */
export function pairLabel(outputLabel: string, inputLabel: string): string {
  const a = outputLabel.split(/\s+/).filter(Boolean);
  const b = inputLabel.split(/\s+/).filter(Boolean);
  let common = 0;
  while (common < a.length - 1 && common < b.length - 1 && a[common] === b[common]) common += 1;
  const text = `${a.slice(common).join(' ')} ÷ ${b.slice(common).join(' ')}`;
  const last = common > 0 ? (a[common - 1] ?? '') : '';
  return AXIS_LETTERS.has(last) ? `${text} ${last}` : text;
}

export const TRANSMISSIBILITY_BANDS = Object.freeze([
  { name: 'Body', lo: 5, hi: 15 },
  { name: 'Hop', lo: 15, hi: 30 },
  { name: 'Chatter', lo: 30, hi: 60 },
]);

export const LOW_COHERENCE = 0.2;
export function coherenceWarning(c: number): string {
  return `Coherence ${c.toFixed(2)} — most vibration here comes from other sources, so this ratio overstates what passes through`;
}
