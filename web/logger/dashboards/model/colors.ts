// Series colours: the defaults, the end and IMU colours, the picker palette,
// and the colour a new series gets. Contrast is the usual relative-luminance
// ratio of sRGB colours; distance is Euclidean in OKLab.
export const DEFAULT_COLORS = ['#007aa2', '#dd6663', '#a6306a', '#31a25a', '#f9a867', '#22398e', '#00898e'] as const;

export const END_COLORS = { front: '#007aa2', rear: '#dd6663', shock: '#a6306a' } as const;
export const IMU_COLORS = { front: '#007aa2', rear: '#dd6663', frame: '#f9a867', bar: '#31a25a' } as const;

export const PALETTE = [
  '#8e44a6', '#a86fb9', '#c19acc', '#d9c5de', '#cbd5d0', '#a6bbb1', '#81a193', '#5e8776',
  '#3a6e5a', '#31a25a', '#009774', '#00898e', '#007aa2', '#0068ab', '#0053a4', '#22398e',
  '#801f6c', '#a6306a', '#c54966', '#dd6663', '#ee8762', '#f9a867', '#ffcb74',
] as const;

/** The background colours a series must stand out against (light and dark themes). */
const BACKGROUNDS = ['#ffffff', '#251f26'];
const MIN_CONTRAST = 2.5;

const HEX = /^#[0-9a-f]{6}$/i;

function rgb(hex: string): number[] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

const linear = (channel: number): number => {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};

function luminance(hex: string): number {
  const [r = 0, g = 0, b = 0] = rgb(hex).map(linear);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number {
  const [la, lb] = [luminance(a), luminance(b)];
  const [hi, lo] = la > lb ? [la, lb] : [lb, la];
  return (hi + 0.05) / (lo + 0.05);
}

function oklab(hex: string): [number, number, number] {
  const [r = 0, g = 0, b = 0] = rgb(hex).map(linear);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

export function oklabDistance(a: string, b: string): number {
  const [p, q] = [oklab(a), oklab(b)];
  return Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

/**
 * The colour for a new series: the first default colour not used yet; once
 * all seven are used, the readable palette colour farthest from every used one.
 */
export function nextColor(used: readonly string[]): string {
  const taken = new Set(used.map((c) => c.toLowerCase()));
  const free = DEFAULT_COLORS.find((c) => !taken.has(c));
  if (free) return free;
  const readable = PALETTE.filter((c) => BACKGROUNDS.every((bg) => contrastRatio(c, bg) >= MIN_CONTRAST));
  const candidates = readable.length ? readable : [...PALETTE];
  const valid = used.filter((c) => HEX.test(c));
  let best: string = candidates[0]!;
  let bestDistance = -Infinity;
  for (const candidate of candidates) {
    const nearest = valid.length ? Math.min(...valid.map((c) => oklabDistance(candidate, c))) : Infinity;
    if (nearest > bestDistance) {
      best = candidate;
      bestDistance = nearest;
    }
  }
  return best;
}

/** The colours offered for a series: the palette, then every other colour already used in the plot. */
export function colorChoices(used: readonly string[]): string[] {
  const out: string[] = [...PALETTE];
  const seen = new Set(out.map((c) => c.toLowerCase()));
  for (const c of used) {
    if (seen.has(c.toLowerCase())) continue;
    seen.add(c.toLowerCase());
    out.push(c);
  }
  return out;
}
