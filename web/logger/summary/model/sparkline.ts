// Distribution sparklines of channel cards: each channel's display span, the
// groups of channels that share one histogram, and the bar heights.

export interface ChannelSpanStats {
  min: number;
  max: number;
  p5: number;
  p95: number;
}

export function displaySpan(s: ChannelSpanStats): [number, number] {
  const r = s.p95 - s.p5;
  if (r > 0) return [Math.max(s.min, s.p5 - 0.25 * r), Math.min(s.max, s.p95 + 0.25 * r)];
  if (s.max > s.min) return [s.min, s.max];
  return [s.min - 0.5, s.max + 0.5];
}

export interface SparkChannel {
  key: string;
  unit: string;
  stats: ChannelSpanStats;
}

export interface SparkGroup {
  keys: string[];
  span: [number, number];
  trimmed: Set<string>;
}

function sharesEnough(a: [number, number], b: [number, number]): boolean {
  const overlap = Math.min(a[1], b[1]) - Math.max(a[0], b[0]);
  const narrower = Math.min(a[1] - a[0], b[1] - b[0]);
  return overlap >= 0.5 * narrower;
}

/** Channels of one unit whose spans overlap every member's by at least half the narrower share a histogram. */
export function sparkGroups(channels: readonly SparkChannel[]): SparkGroup[] {
  const groups: { unit: string; members: { key: string; span: [number, number]; stats: ChannelSpanStats }[] }[] = [];
  for (const ch of channels) {
    const span = displaySpan(ch.stats);
    const group = groups.find((g) => g.unit === ch.unit && g.members.every((m) => sharesEnough(m.span, span)));
    if (group) group.members.push({ key: ch.key, span, stats: ch.stats });
    else groups.push({ unit: ch.unit, members: [{ key: ch.key, span, stats: ch.stats }] });
  }
  return groups.map((g) => {
    const span: [number, number] = [Math.min(...g.members.map((m) => m.span[0])), Math.max(...g.members.map((m) => m.span[1]))];
    const trimmed = new Set(g.members.filter((m) => m.stats.min < span[0] || m.stats.max > span[1]).map((m) => m.key));
    return { keys: g.members.map((m) => m.key), span, trimmed };
  });
}

export const SPARK_BINS = 24;

/** Bar heights relative to the tallest bin (negative and non-finite counts as 0). */
export function barHeights(counts: ArrayLike<number>): number[] {
  const clean = Array.from(counts, (c) => (Number.isFinite(c) && c > 0 ? c : 0));
  const top = Math.max(0, ...clean);
  return clean.map((c) => (top > 0 ? c / top : 0));
}

export function sparkLabel(span: [number, number] | null, unit: string, trimmed: boolean, decimals: number): string {
  if (!span) return 'No distribution data';
  const text = `Distribution from ${span[0].toFixed(decimals)} to ${span[1].toFixed(decimals)}${unit ? ` ${unit}` : ''}`;
  return trimmed ? `${text} (outliers trimmed)` : text;
}
