// Pivora's linkage types as this system's linkage descriptions.

/** Point codes of every type: file code → point index. */
const BASE_CODES: readonly [string, number][] = [
  ['BB', 0],
  ['RW', 1],
  ['FW', 19],
  ['CG', 18],
  ['SHK1', 2],
  ['SHK2', 3],
  ['L1FR', 4],
  ['CHGU', 11],
  ['FBPV', 12],
  ['FBMT', 13],
];
const FOUR_BAR_CODES: readonly [string, number][] = [
  ...BASE_CODES,
  ['SWL1', 5],
  ['L1L2', 6],
  ['FRL2', 7],
];
const SIX_BAR_CODES: readonly [string, number][] = [
  ...FOUR_BAR_CODES,
  ['SLP1', 8],
  ['SLP2', 9],
  ['SLP3', 10],
];
const MACPHERSON_CODES: readonly [string, number][] = [
  ...BASE_CODES,
  ['SWL1', 5],
  ['MPS2', 6],
  ['MPFR', 7],
];
const SIX_BAR_BBL_CODES: readonly [string, number][] = [
  ...BASE_CODES,
  ['SWL1', 5],
  ['MBL1', 6],
  ['L3FR', 7],
  ['CHSS', 8],
  ['L1L2', 9],
  ['FRL2', 10],
];
const SIX_BAR_SS_CODES: readonly [string, number][] = [
  ...BASE_CODES,
  ['MBL1', 5],
  ['MBL2', 6],
  ['FRL2', 7],
  ['L1L2', 8],
  ['CHSS', 9],
  ['SWL1', 10],
];

/** Codes that a file may leave out. */
export const OPTIONAL_POINT_CODES: ReadonlySet<string> = new Set(['CG', 'CHGU', 'FBPV', 'FBMT']);

/** Codes that a file may write under another name (never both). */
export const ALTERNATIVE_POINT_CODES: Readonly<Record<string, string>> = { L1FR: 'SWFR', SLP3: 'SLFR' };

export interface PivoraLinkage {
  linkageType: 0 | 1 | 2;
  sliderRef: 0 | 1 | 2;
  wheelAttachedTo: number;
  /** Fixed link codes of links 4 and 5, or read from the file's shock link settings. */
  followers: readonly [number, number] | 'file';
  codes: readonly [string, number][];
  /** Pivora body number → link code. */
  bodies: ReadonlyMap<number, number>;
}

const identity = (n: number) => new Map(Array.from({ length: n }, (_, i) => [i, i] as [number, number]));

export const PIVORA_TYPE_TABLE: ReadonlyMap<string, PivoraLinkage> = new Map<string, PivoraLinkage>([
  ['MonoPivot', { linkageType: 0, sliderRef: 0, wheelAttachedTo: 1, followers: [0, 0], codes: BASE_CODES, bodies: identity(2) }],
  ['FourBar', { linkageType: 1, sliderRef: 0, wheelAttachedTo: 2, followers: [0, 0], codes: FOUR_BAR_CODES, bodies: identity(4) }],
  ['VPPFourBar', { linkageType: 1, sliderRef: 0, wheelAttachedTo: 2, followers: [0, 0], codes: FOUR_BAR_CODES, bodies: identity(4) }],
  ['Swingarm4Bar', { linkageType: 1, sliderRef: 0, wheelAttachedTo: 1, followers: [0, 0], codes: FOUR_BAR_CODES, bodies: identity(4) }],
  ['4BarShockLinkage', { linkageType: 2, sliderRef: 0, wheelAttachedTo: 2, followers: 'file', codes: SIX_BAR_CODES, bodies: identity(6) }],
  ['VPPShockLinkage', { linkageType: 2, sliderRef: 0, wheelAttachedTo: 2, followers: 'file', codes: SIX_BAR_CODES, bodies: identity(6) }],
  ['Sw4BarShockLinkage', { linkageType: 2, sliderRef: 0, wheelAttachedTo: 1, followers: 'file', codes: SIX_BAR_CODES, bodies: identity(6) }],
  ['Slider1', { linkageType: 1, sliderRef: 2, wheelAttachedTo: 2, followers: [0, 0], codes: FOUR_BAR_CODES, bodies: identity(3) }],
  ['MacPhersonShock', { linkageType: 1, sliderRef: 1, wheelAttachedTo: 2, followers: [0, 0], codes: MACPHERSON_CODES, bodies: identity(3) }],
  [
    'SixBarBBL',
    {
      linkageType: 2,
      sliderRef: 0,
      wheelAttachedTo: 4,
      followers: [2, 0],
      codes: SIX_BAR_BBL_CODES,
      bodies: new Map([
        [0, 0],
        [1, 1],
        [3, 5],
      ]),
    },
  ],
  [
    'SixBarSS',
    {
      linkageType: 2,
      sliderRef: 0,
      wheelAttachedTo: 4,
      followers: [3, 1],
      codes: SIX_BAR_SS_CODES,
      bodies: new Map([
        [0, 0],
        [3, 3],
      ]),
    },
  ],
  [
    'SixBarCH',
    {
      linkageType: 2,
      sliderRef: 0,
      wheelAttachedTo: 5,
      followers: [3, 1],
      codes: SIX_BAR_SS_CODES,
      bodies: new Map([
        [0, 0],
        [3, 3],
      ]),
    },
  ],
]);

/** Point pairs that form one link, checked for links shorter than 1 mm. */
export function linkPairs(linkage: PivoraLinkage): [number, number][] {
  if (linkage.sliderRef !== 0) {
    return [
      [4, 5],
      [5, 6],
      [6, 7],
    ];
  }
  if (linkage.linkageType === 0) return [];
  const fourBar: [number, number][] = [
    [4, 7],
    [5, 4],
    [6, 5],
    [7, 6],
  ];
  if (linkage.linkageType === 1) return fourBar;
  return [
    ...fourBar,
    [8, 9],
    [9, 10],
  ];
}
