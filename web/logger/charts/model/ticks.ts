// Labels of linear axes and of the flags on time charts.

/** Fraction digits that show a tick step exactly (0.25 → 2, 50 → 0), at most 10. */
function stepDigits(step: number): number {
  if (!(step > 0) || !Number.isFinite(step)) return 0;
  for (let d = 0; d <= 10; d += 1) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) < 1e-6 * Math.max(1, scaled)) return d;
  }
  return 10;
}

const formats = new Map<number, Intl.NumberFormat>();

/**
 * A linear axis tick's label: as many fraction digits as the step between
 * the ticks needs, so sums that miss by a rounding error read as the round
 * value ("300", never "300.00000000000006").
 */
export function linearTickLabel(value: number, ticks: readonly { value: number }[]): string {
  if (!Number.isFinite(value)) return '';
  const step = ticks.length > 1 ? Math.abs(ticks[ticks.length > 2 ? 2 : 1]!.value - ticks[ticks.length > 2 ? 1 : 0]!.value) : 0;
  const digits = stepDigits(step);
  const rounded = Number(value.toFixed(digits));
  let format = formats.get(digits);
  if (!format) {
    format = new Intl.NumberFormat('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
    formats.set(digits, format);
  }
  return format.format(rounded === 0 ? 0 : rounded);
}

/**
 * Which flags get a label: flag i at `xs[i]` px is labelled "F{i+1}" at x + 3
 * when that starts past the end of the last label placed (plus a 4 px gap)
 * and lies within [left, right]; the others keep their line only.
 */
export function flagLabels(xs: readonly number[], left: number, right: number, width: (text: string) => number): [string, number][] {
  const labels: [string, number][] = [];
  let end = -Infinity;
  xs.forEach((px, i) => {
    if (!(px >= left && px <= right) || px + 3 < end) return;
    const text = `F${i + 1}`;
    labels.push([text, px + 3]);
    end = px + 3 + width(text) + 4;
  });
  return labels;
}
