// The canvas palette (light and dark), the colours derived from the page
// background, the picture variant, and how links and frame are coloured.
import { LinkId } from '@/bike/schema';

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

const BASE_LIGHT = {
  FRAME: 'lightgrey',
  TIRE: '#000000ab',
  PATH: 'grey',
  SPROCKET: '#d3d3d3',
  POINT_FILL: '#482353',
  POINT_HOVER: '#e8d8e7',
  POINT_IC: '#a380ab',
  POINT_OUTLINE: 'black',
  LINK_FILL: '#522361BF',
  LINK_OUTLINE: '#211624',
  MEASURE: '#7f7781',
  OUTLINE_FRAME_FILL: 'rgba(120, 104, 126, 0.16)',
  SHOCK: 'rgba(0, 0, 0, 0.8)',
  SHOCK_SPRING: 'rgba(120, 104, 126, 0.24)',
  OUTLINE_LINK_FILL: 'rgba(206, 193, 210, 0.85)',
  OUTLINE_PIVOT_FILL: 'rgba(206, 193, 210, 0.85)',
  OUTLINE_STROKE: 'rgba(33, 22, 36, 0.45)',
  OUTLINE_HANDLE: '#7d7283',
  OUTLINE_GEOMETRY_POINT: 'rgba(33, 22, 36, 0.4)',
  CHAIN: 'rgba(54, 44, 58, 0.6)',
  CHAIN_WARNING: 'rgba(200, 30, 30, 0.95)',
};

export type BaseColourKey = keyof typeof BASE_LIGHT;

const BASE_DARK: Record<BaseColourKey, string> = {
  FRAME: '#493b4c',
  TIRE: '#0000004a',
  PATH: 'grey',
  SPROCKET: '#715c76',
  POINT_FILL: '#413642',
  POINT_HOVER: '#ffffff',
  POINT_IC: '#070707',
  POINT_OUTLINE: '#a29da4',
  LINK_FILL: 'rgba(60, 60, 60, 0.61)',
  LINK_OUTLINE: '#a29da4',
  MEASURE: '#e9e9e9',
  OUTLINE_FRAME_FILL: 'rgba(120, 104, 126, 0.25)',
  SHOCK: 'rgba(0, 0, 0, 0.45)',
  SHOCK_SPRING: 'rgba(120, 104, 126, 0.2)',
  OUTLINE_LINK_FILL: 'rgba(94, 75, 99, 0.9)',
  OUTLINE_PIVOT_FILL: 'rgba(94, 75, 99, 0.9)',
  OUTLINE_STROKE: 'rgba(162, 157, 164, 0.65)',
  OUTLINE_HANDLE: '#8c7f91',
  OUTLINE_GEOMETRY_POINT: '#a29da4',
  CHAIN: 'rgba(196, 188, 199, 0.85)',
  CHAIN_WARNING: 'rgba(255, 85, 85, 0.95)',
};

export interface PlotPalette extends Record<BaseColourKey, string> {
  OUTLINE_FRAME_TINT: string;
  OUTLINE_FRAME_SOLID: string;
  OUTLINE_STANCHION_SOLID: string;
  OUTLINE_LINK_TINT: string;
  OUTLINE_POCKET_TINT: string;
  OUTLINE_PIVOT_ACTIVE: string;
  OUTLINE_PIVOT_SELECTED: string;
  /** How far link colours are mixed towards white (0 to 1). */
  LINK_PASTEL: number;
  GROUND: string;
}

export const BG_FALLBACK = { light: '#ffffff', dark: '#251f26' } as const;

const clampByte = (v: number) => Math.min(255, Math.max(0, Math.round(v)));

/** Reads #rgb, #rrggbb, #rrggbbaa, rgb(…) and rgba(…); anything else is null. */
export function parseColour(text: string): Rgba | null {
  const c = text.trim().toLowerCase();
  let m = /^#([0-9a-f]{3})$/.exec(c);
  if (m) {
    const [r, g, b] = [...m[1]!].map((h) => parseInt(h + h, 16));
    return { r: r!, g: g!, b: b!, a: 1 };
  }
  m = /^#([0-9a-f]{6})([0-9a-f]{2})?$/.exec(c);
  if (m) {
    const hex = m[1]!;
    return {
      r: parseInt(hex.slice(0, 2), 16),
      g: parseInt(hex.slice(2, 4), 16),
      b: parseInt(hex.slice(4, 6), 16),
      a: m[2] === undefined ? 1 : parseInt(m[2], 16) / 255,
    };
  }
  m = /^rgba?\(\s*([^)]*)\)$/.exec(c);
  if (m) {
    const parts = m[1]!.split(/\s*[,/]\s*|\s+/).filter((p) => p !== '');
    if (parts.length < 3 || parts.length > 4) return null;
    const nums = parts.map((p) => (p.endsWith('%') ? (parseFloat(p) / 100) * (parts.indexOf(p) === 3 ? 1 : 255) : Number(p)));
    if (nums.some((n) => !Number.isFinite(n))) return null;
    return { r: clampByte(nums[0]!), g: clampByte(nums[1]!), b: clampByte(nums[2]!), a: Math.min(1, Math.max(0, nums[3] ?? 1)) };
  }
  return null;
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;

export function formatColour(c: Rgba): string {
  return `rgba(${clampByte(c.r)}, ${clampByte(c.g)}, ${clampByte(c.b)}, ${round3(c.a)})`;
}

function mustParse(text: string): Rgba {
  const c = parseColour(text);
  if (!c) throw new Error(`Cannot read the colour ${text}`);
  return c;
}

/** The colour with its alpha multiplied by k. */
export function scaleAlpha(colour: string, k: number): string {
  const c = parseColour(colour);
  if (!c) throw new Error(`Cannot scale the alpha of colour ${colour}`);
  return formatColour({ ...c, a: Math.min(1, Math.max(0, c.a * k)) });
}

/** Colour c laid with its alpha on the opaque colour d. */
export function over(c: string, d: string): string {
  const top = mustParse(c);
  const under = mustParse(d);
  const mix = (x: number, y: number) => x * top.a + y * (1 - top.a);
  return formatColour({ r: mix(top.r, under.r), g: mix(top.g, under.g), b: mix(top.b, under.b), a: 1 });
}

/** The colour of alpha a that, laid on d, looks like c laid on d. */
export function equiv(c: string, d: string, a: number): string {
  const top = mustParse(c);
  const under = mustParse(d);
  const ch = (x: number, y: number) => clampByte((x * top.a + y * (1 - top.a) - y * (1 - a)) / a);
  return formatColour({ r: ch(top.r, under.r), g: ch(top.g, under.g), b: ch(top.b, under.b), a });
}

/** The page's style values the palette derives from. */
export interface PaletteStyle {
  /** "--color-bg", resolved to a colour; absent takes the fallback. */
  bg?: string | null;
  /** "--color-font-bg", resolved to a colour. */
  fontBg?: string | null;
}

const PICTURE_FILL_ALPHA = 0.2;
const PICTURE_ALPHA_SCALE = 0.3;
const PICTURE_FADED: readonly BaseColourKey[] = ['TIRE', 'SHOCK', 'SHOCK_SPRING', 'SPROCKET', 'CHAIN'];

/** The palette for a theme, the page's background, and whether a reference picture is shown. */
export function plotPalette(dark: boolean, style: PaletteStyle = {}, picture = false): PlotPalette {
  const base = { ...(dark ? BASE_DARK : BASE_LIGHT) };
  const bgText = style.bg && parseColour(style.bg) ? style.bg : dark ? BG_FALLBACK.dark : BG_FALLBACK.light;
  const bg = over(bgText, dark ? BG_FALLBACK.dark : BG_FALLBACK.light);
  const fill = base.OUTLINE_FRAME_FILL;
  const solid = over(fill, bg);
  const active = style.fontBg && parseColour(style.fontBg) ? style.fontBg : base.LINK_OUTLINE;
  const palette: PlotPalette = {
    ...base,
    OUTLINE_FRAME_TINT: fill,
    OUTLINE_FRAME_SOLID: solid,
    OUTLINE_STANCHION_SOLID: over(fill, over(fill, solid)),
    OUTLINE_LINK_TINT: equiv(fill, bg, 0.85),
    OUTLINE_POCKET_TINT: equiv(over('rgba(0, 0, 0, 0.1)', solid), bg, 0.85),
    OUTLINE_PIVOT_ACTIVE: active,
    OUTLINE_PIVOT_SELECTED: dark ? active : '#443757',
    LINK_PASTEL: dark ? 0.35 : 0,
    GROUND: bg,
  };
  if (!picture) return palette;
  const faint = (c: string) => equiv(c, bg, PICTURE_FILL_ALPHA);
  const linkTint = faint(palette.OUTLINE_LINK_TINT);
  palette.OUTLINE_FRAME_TINT = linkTint;
  palette.OUTLINE_LINK_TINT = linkTint;
  palette.OUTLINE_FRAME_SOLID = faint(palette.OUTLINE_FRAME_SOLID);
  palette.OUTLINE_STANCHION_SOLID = faint(palette.OUTLINE_STANCHION_SOLID);
  palette.OUTLINE_POCKET_TINT = faint(palette.OUTLINE_POCKET_TINT);
  palette.OUTLINE_LINK_FILL = faint(palette.OUTLINE_LINK_FILL);
  for (const key of PICTURE_FADED) palette[key] = scaleAlpha(palette[key], PICTURE_ALPHA_SCALE);
  return palette;
}

/**
 * A page style value as a colour: a colour literal as it stands, anything
 * else (a named colour, a variable) through the computed colour of a
 * temporary element. Null when the page has no such value.
 */
export function resolveStyleColour(name: string, doc: Document | undefined = globalThis.document): string | null {
  if (!doc?.documentElement || typeof getComputedStyle !== 'function') return null;
  const value = getComputedStyle(doc.documentElement).getPropertyValue(name).trim();
  if (!value) return null;
  if (parseColour(value)) return value;
  const probe = doc.createElement('span');
  probe.style.color = value;
  probe.style.display = 'none';
  doc.body?.appendChild(probe);
  const computed = getComputedStyle(probe).color;
  probe.remove();
  return parseColour(computed) ? computed : null;
}

// Colouring of links and frame.

export type ColouringMode = 'picture' | 'light' | 'lightColor' | 'lightColorFew' | 'plot' | 'plotFew';

export function colouringMode(args: {
  picture: boolean;
  readonly: boolean;
  dark: boolean;
  wireframe: boolean;
  colorMode: boolean;
  sixBar: boolean;
}): ColouringMode | null {
  if (args.picture && !args.readonly) return 'picture';
  if (!args.dark && !args.wireframe) {
    if (!args.colorMode) return 'light';
    return args.sixBar ? 'lightColor' : 'lightColorFew';
  }
  if (!args.colorMode) return null;
  return args.sixBar ? 'plot' : 'plotFew';
}

export const LINK_PALETTE: readonly string[] = ['#007aa2', '#dd6663', '#a6306a', '#31a25a', '#f9a867', '#22398e', '#00898e'];
const FEW_LINK_COLOURS: Readonly<Record<number, string>> = {
  1: '#007aa2',
  2: '#31a25a',
  3: '#d9b72e',
  6: '#a6306a',
  7: '#22398e',
};
const LIGHT_LINK_COLOUR = '#8a98b0';
const LIGHT_MODES: readonly ColouringMode[] = ['light', 'lightColor', 'lightColorFew'];

export const FILL_ALPHA: Readonly<Record<ColouringMode, number>> = {
  picture: 0.2,
  plot: 0.25,
  plotFew: 0.25,
  light: 0.2,
  lightColor: 0.2,
  lightColorFew: 0.2,
};

const paletteColour = (link: number) => LINK_PALETTE[((link % 7) + 7) % 7]!;

/** A link's colour (opaque) under a colouring mode; the frame only has one in the light modes. */
export function linkColour(link: number, mode: ColouringMode, pastel: number): string {
  if (link === LinkId.FRAME) {
    if (LIGHT_MODES.includes(mode)) return LIGHT_LINK_COLOUR;
    throw new Error(`The frame has no colour under the ${mode} colouring`);
  }
  if (mode === 'picture') return paletteColour(link);
  if (mode === 'light') return LIGHT_LINK_COLOUR;
  const own = mode.endsWith('Few') ? (FEW_LINK_COLOURS[link] ?? paletteColour(link)) : paletteColour(link);
  return pastel > 0 ? over(scaleAlpha(own, 1 - pastel), '#ffffff') : own;
}

/** Styles worked out per palette, so that a redrawn scene parses no colours. */
const linkStyles = new WeakMap<PlotPalette, Map<string, { fill: string; stroke: string | null }>>();

/** Fill and outline of a coloured link or frame. */
export function linkStyle(link: number, mode: ColouringMode, palette: PlotPalette): { fill: string; stroke: string | null } {
  let styles = linkStyles.get(palette);
  if (!styles) {
    styles = new Map();
    linkStyles.set(palette, styles);
  }
  const key = `${mode} ${link}`;
  let style = styles.get(key);
  if (!style) {
    const fill = scaleAlpha(linkColour(link, mode, palette.LINK_PASTEL), FILL_ALPHA[mode]);
    const coloured = link !== LinkId.FRAME && mode !== 'picture';
    style = { fill, stroke: coloured ? equiv(fill, palette.GROUND, 0.85) : null };
    styles.set(key, style);
  }
  return style;
}
