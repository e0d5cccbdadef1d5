// Widths of the bike tabs: lines filled greedily, each line's spare width
// shared out. Everything is counted in quarter pixels: measured widths are
// rounded up, widths that must fit are rounded down.

export interface PackingInput {
  /** Each tab's width with its label at full length, in pixels. */
  natural: readonly number[];
  /** Row style, in pixels. */
  min: number;
  wrap: number;
  max: number;
  addButton: number;
  /** The row's inner width. */
  column: number;
}

const measured = (px: number): number => Math.ceil(px * 4 - 1e-9);
const fitting = (px: number): number => Math.floor(px * 4 + 1e-9);
const clamp = (v: number, lo: number, hi: number): number => Math.min(Math.max(v, lo), hi);

/** Gives `spare` to the tabs below their cap in equal shares (leftover quarters one by one); answers what is left. */
function share(widths: number[], caps: readonly number[], spare: number): number {
  let left = spare;
  for (;;) {
    const below = widths.map((_, i) => i).filter((i) => widths[i]! < caps[i]!);
    if (below.length === 0 || left <= 0) return left;
    const each = Math.floor(left / below.length);
    if (each === 0) {
      for (const i of below.slice(0, left)) widths[i]!++;
      return 0;
    }
    for (const i of below) {
      const give = Math.min(each, caps[i]! - widths[i]!);
      widths[i]! += give;
      left -= give;
    }
  }
}

/** Tab widths in pixels (multiples of a quarter pixel), in tab order. */
export function packTabWidths(input: PackingInput): number[] {
  const min = measured(input.min);
  const wrap = Math.max(min, measured(input.wrap));
  const max = Math.max(min, measured(input.max));
  const add = measured(input.addButton);
  const column = fitting(input.column);
  const natural = input.natural.map((w) => clamp(measured(w), min, max));
  const packed = input.natural.map((w) => clamp(measured(w), min, wrap));
  const n = packed.length;

  const lines: number[][] = [];
  let line: number[] = [];
  let used = 0;
  for (let i = 0; i < n; i++) {
    const w = packed[i]! + (i === n - 1 ? add : 0);
    if (line.length > 0 && used + w > column) {
      lines.push(line);
      line = [];
      used = 0;
    }
    line.push(i);
    used += w;
  }
  if (line.length > 0) lines.push(line);

  const out = [...packed];
  lines.forEach((tabs, l) => {
    const last = l === lines.length - 1;
    const available = column - (last ? add : 0);
    const sum = tabs.reduce((s, i) => s + packed[i]!, 0);
    if (sum > available) {
      for (const i of tabs) out[i] = Math.max(0, available);
      return;
    }
    const widths = tabs.map((i) => packed[i]!);
    let spare = share(widths, tabs.map((i) => natural[i]!), available - sum);
    if (!last) spare = share(widths, tabs.map(() => max), spare);
    tabs.forEach((i, k) => (out[i] = widths[k]!));
  });
  return out.map((q) => q / 4);
}
