// Histogram labels: bin labels with the fewest decimals that write the edges
// exactly, which edges carry tick labels, the damper speed-zone guides of
// velocity histograms, and the 30 % travel lines.

const MINUS = '−';

function exactAt(value: number, decimals: number): boolean {
  const scaled = value * 10 ** decimals;
  return Math.abs(scaled - Math.round(scaled)) <= 1e-9 * Math.max(1, Math.abs(scaled));
}

/** Decimals for the labels of bins starting at `first`, `width` wide. */
export function binDecimals(first: number, width: number): number {
  for (let d = 0; d <= 6; d += 1) if (exactAt(first, d) && exactAt(width, d)) return d;
  if (!(width > 0) || !Number.isFinite(width)) return 0;
  return Math.min(6, Math.max(0, Math.ceil(-Math.log10(width)) + 1));
}

export function formatEdge(value: number, decimals: number): string {
  let text = value.toFixed(decimals);
  if (/^-0(\.0*)?$/.test(text)) text = text.slice(1);
  return text.replace('-', MINUS);
}

export function binLabels(edges: readonly number[]): string[] {
  if (edges.length < 2) return [];
  const d = binDecimals(edges[0]!, edges[1]! - edges[0]!);
  const texts = edges.map((e) => formatEdge(e, d));
  const negative = texts.some((t) => t.startsWith(MINUS));
  const sep = negative ? ' – ' : '–';
  return texts.slice(1).map((hi, i) => `${texts[i]!}${sep}${hi}`);
}

export interface EdgeTick {
  index: number;
  /** Null for an unlabelled tick mark. */
  label: string | null;
}

/** Which edges carry a label (and which a bare tick) on an axis `widthPx` wide. */
export function edgeTicks(edges: readonly number[], widthPx: number): EdgeTick[] {
  if (edges.length < 2) return edges.map((_, index) => ({ index, label: null }));
  const d = binDecimals(edges[0]!, edges[1]! - edges[0]!);
  const texts = edges.map((e) => formatEdge(e, d));
  const longest = Math.max(...texts.map((t) => t.length));
  const maxLabels = Math.max(2, Math.floor(widthPx / (longest * 7.5 + 20)));
  const binWidth = edges[1]! - edges[0]!;
  let chosen: Set<number> | null = null;
  if (binWidth > 0) {
    const startPow = Math.floor(Math.log10(binWidth));
    outer: for (let p = startPow; p <= startPow + 12; p += 1) {
      for (const m of [1, 2, 5]) {
        const step = m * 10 ** p;
        if (step < binWidth * (1 - 1e-9)) continue;
        const picked = new Set<number>();
        edges.forEach((e, i) => {
          const q = e / step;
          if (Math.abs(q - Math.round(q)) <= 1e-6) picked.add(i);
        });
        if (picked.size > maxLabels) continue;
        if (picked.size >= 2) chosen = picked;
        break outer;
      }
    }
  }
  if (!chosen) {
    const k = Math.max(1, Math.ceil(edges.length / maxLabels));
    chosen = new Set(edges.map((_, i) => i).filter((i) => i % k === 0));
  }
  const marks = edges.length <= widthPx / 5;
  const out: EdgeTick[] = [];
  edges.forEach((_, index) => {
    if (chosen!.has(index)) out.push({ index, label: texts[index]! });
    else if (marks) out.push({ index, label: null });
  });
  return out;
}

export type ZoneName = 'HSR' | 'LSR' | 'LSC' | 'HSC';
export interface ZoneGuides {
  /** Edge values of the three dashed guides: −split side, 0, +split side. */
  guides: [number, number, number];
  zones: { name: ZoneName; from: number; to: number }[];
}

/** Speed-zone guides of a velocity histogram; null when there is no split or the low-speed band is two bins or fewer. */
export function zoneGuides(edges: readonly number[], split: number | null | undefined): ZoneGuides | null {
  if (!(typeof split === 'number' && split > 0) || edges.length < 2) return null;
  let lo = -1;
  edges.forEach((e, i) => {
    if (e <= -split) lo = i;
  });
  const hi = edges.findIndex((e) => e >= split);
  if (lo < 0 || hi < 0 || hi - lo <= 2) return null;
  const first = edges[0]!;
  const last = edges[edges.length - 1]!;
  const a = edges[lo]!;
  const b = edges[hi]!;
  return {
    guides: [a, 0, b],
    zones: [
      { name: 'HSR', from: first, to: a },
      { name: 'LSR', from: a, to: 0 },
      { name: 'LSC', from: 0, to: b },
      { name: 'HSC', from: b, to: last },
    ],
  };
}

/** Rows (12 px apart) for labels centred at `xs`, each `widths` wide, so none overlap. */
export function labelRows(xs: readonly number[], widths: readonly number[]): number[] {
  const rows: { from: number; to: number }[][] = [];
  return xs.map((x, i) => {
    const w = widths[i] ?? 0;
    const from = x - w / 2;
    const to = x + w / 2;
    let r = 0;
    while (rows[r]?.some((s) => from < s.to && to > s.from)) r += 1;
    (rows[r] ??= []).push({ from, to });
    return r;
  });
}
