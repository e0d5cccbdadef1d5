// The fork catalogue of the fork lookup: each model's years, wheel sizes,
// axle-to-crown less travel (`l`), travels and offsets.
//
// Drawn up by the Kinetrix project. Two rows (the 2017–26 dual-crown 40 and
// the 2017–27 Pike) follow the makers' published charts; every other row was
// estimated by the project from typical figures of its class and carries the
// note AUTHORED_NOTE, which the lookup shows.

export type ForkWheel = '27.5' | '29';

export interface ForkYears {
  from: number;
  to: number;
}

export interface ForkWheelRow {
  size: ForkWheel;
  /** Axle to crown less travel, mm. */
  l: number;
  travels: number[];
  defaultTravel?: number;
  offsets: number[];
  defaultOffset?: number;
  /** Offsets published only for some years. */
  offsetYears: { offset: number; years: ForkYears }[];
}

export interface ForkModel {
  brand: string;
  model: string;
  years: ForkYears;
  aliases: string[];
  note?: string;
  wheels: ForkWheelRow[];
}

export const AUTHORED_NOTE = "Approximate figures; check the maker's chart";
export const DUAL_CROWN_NOTE = 'Dual crown: published minimum A2C; sliding the crowns raises it.';

/** Brands in lookup order with the model chosen first. */
export const FORK_BRANDS: readonly { brand: string; defaultModel: string }[] = [
  { brand: 'Fox', defaultModel: '36' },
  { brand: 'RockShox', defaultModel: 'Lyrik' },
  { brand: 'Ohlins', defaultModel: 'RXF36' },
  { brand: 'Formula', defaultModel: 'Selva' },
  { brand: 'Intend', defaultModel: 'Hero' },
  { brand: 'EXT', defaultModel: 'Era' },
  { brand: 'Cane Creek', defaultModel: 'Helm' },
  { brand: 'Marzocchi', defaultModel: 'Bomber Z1' },
  { brand: 'Manitou', defaultModel: 'Mezzer' },
  { brand: 'SR Suntour', defaultModel: 'Durolux 36' },
];

const range = (from: number, to: number, step: number): number[] => {
  const out: number[] = [];
  for (let t = from; t <= to; t += step) out.push(t);
  return out;
};

/**
 * An estimated row: 29″ and 27.5″ wheels with the same travels; 27.5″ sits
 * 16 mm lower with offsets 7 mm shorter. No default offset is claimed.
 */
function authored(
  brand: string,
  model: string,
  years: [number, number],
  l29: number,
  travels: number[],
  offsets29: number[],
  { only29 = false, offsets275 = offsets29.map((o) => o - 7), defaultTravel }: { only29?: boolean; offsets275?: number[]; defaultTravel?: number } = {},
): ForkModel {
  const wheel = (size: ForkWheel, l: number, offsets: number[]): ForkWheelRow => ({
    size,
    l,
    travels,
    ...(defaultTravel !== undefined ? { defaultTravel } : {}),
    offsets,
    offsetYears: [],
  });
  const wheels = [wheel('29', l29, offsets29)];
  if (!only29) wheels.unshift(wheel('27.5', Math.round((l29 - 16) * 10) / 10, offsets275));
  return { brand, model, years: { from: years[0], to: years[1] }, aliases: [], note: AUTHORED_NOTE, wheels };
}

const FOX_40: ForkModel = {
  brand: 'Fox',
  model: '40',
  years: { from: 2017, to: 2026 },
  aliases: ['Fox 40 Factory', 'Fox 40 Performance'],
  note: DUAL_CROWN_NOTE,
  wheels: [
    { size: '27.5', l: 382.6, travels: [190, 203], defaultTravel: 203, offsets: [44, 48, 52], defaultOffset: 48, offsetYears: [] },
    { size: '29', l: 398.9, travels: [190, 203], defaultTravel: 203, offsets: [48, 52, 56], defaultOffset: 52, offsetYears: [] },
  ],
};

const PIKE: ForkModel = {
  brand: 'RockShox',
  model: 'Pike',
  years: { from: 2017, to: 2027 },
  aliases: ['Pike Ultimate', 'Pike Select'],
  wheels: [
    {
      size: '29',
      l: 411,
      travels: range(120, 160, 10),
      offsets: [42, 44, 46, 51],
      offsetYears: [
        { offset: 42, years: { from: 2019, to: 2022 } },
        { offset: 46, years: { from: 2017, to: 2018 } },
        { offset: 51, years: { from: 2017, to: 2022 } },
      ],
    },
  ],
};

export const FORK_CATALOGUE: readonly ForkModel[] = [
  authored('Fox', '32', [2016, 2020], 418, [100, 120], [44, 51]),
  authored('Fox', '32', [2021, 2026], 420, [100, 120], [44]),
  authored('Fox', '34', [2016, 2021], 420, [120, 130, 140], [44, 51]),
  authored('Fox', '34', [2022, 2026], 422, [120, 130, 140], [44]),
  authored('Fox', '36', [2016, 2020], 418, range(140, 170, 10), [44, 51]),
  authored('Fox', '36', [2021, 2022], 422, range(140, 170, 10), [44, 51]),
  authored('Fox', '36', [2023, 2025], 422, range(140, 170, 10), [44, 51]),
  authored('Fox', '36', [2026, 2026], 424, range(140, 170, 10), [44, 51]),
  authored('Fox', '38', [2021, 2026], 425, range(160, 180, 10), [44, 51]),
  FOX_40,
  authored('Fox', 'Podium', [2026, 2026], 428, [150, 160, 170], [44]),
  authored('RockShox', 'SID', [2017, 2020], 416, [100, 110, 120], [42, 51]),
  authored('RockShox', 'SID', [2021, 2027], 418, [110, 120], [44]),
  authored('RockShox', 'SID SL', [2021, 2025], 412, [100, 110], [44], { only29: true }),
  authored('RockShox', 'SID SL', [2026, 2027], 414, [100, 110], [44], { only29: true }),
  PIKE,
  authored('RockShox', 'Lyrik', [2017, 2026], 418, range(140, 170, 10), [42, 44, 51]),
  authored('RockShox', 'Lyrik', [2027, 2027], 420, range(140, 170, 10), [44]),
  authored('RockShox', 'ZEB', [2021, 2027], 422, range(150, 190, 10), [44]),
  authored('RockShox', 'BoXXer', [2019, 2023], 400, [200], [46, 52], { defaultTravel: 200 }),
  authored('RockShox', 'BoXXer', [2024, 2027], 402, [190, 200], [48, 52]),
  authored('Ohlins', 'RXF34 / RXC34', [2017, 2026], 420, [120, 130, 140], [44, 51]),
  authored('Ohlins', 'RXF36', [2016, 2019], 418, [150, 160], [44, 51]),
  authored('Ohlins', 'RXF36', [2020, 2022], 420, range(150, 170, 10), [44, 51]),
  authored('Ohlins', 'RXF36', [2023, 2026], 422, range(150, 170, 10), [44]),
  authored('Ohlins', 'RXF38', [2021, 2026], 426, range(160, 180, 10), [44]),
  authored('Ohlins', 'DH38', [2019, 2026], 400, [200], [46, 52]),
  authored('Formula', 'Selva', [2017, 2026], 420, range(140, 180, 10), [44, 51]),
  authored('Formula', 'Nero', [2018, 2026], 404, [200], [48]),
  authored('Formula', 'Belva', [2024, 2026], 424, range(160, 180, 10), [44]),
  authored('Intend', 'Edge', [2019, 2026], 420, [150, 160, 170], [44, 51]),
  authored('Intend', 'Flash', [2020, 2026], 414, [100, 110, 120], [44]),
  authored('Intend', 'Hero', [2020, 2021], 420, [160, 170, 180], [44]),
  authored('Intend', 'Hero', [2022, 2026], 422, [160, 170, 180], [44, 51]),
  authored('Intend', 'Bandit', [2020, 2026], 418, [130, 140, 150], [44]),
  authored('Intend', 'Samurai', [2022, 2026], 402, [200], [48]),
  authored('EXT', 'Era', [2020, 2026], 424, range(140, 170, 10), [44, 51]),
  authored('EXT', 'Era LT', [2025, 2026], 428, range(160, 180, 10), [44]),
  authored('EXT', 'Vaia', [2024, 2026], 404, [190, 200], [48, 52]),
  authored('Cane Creek', 'Helm', [2017, 2019], 418, range(130, 170, 10), [44, 51]),
  authored('Cane Creek', 'Helm', [2020, 2026], 422, range(140, 170, 10), [44, 51]),
  authored('Cane Creek', 'Invert Enduro', [2026, 2026], 430, [150, 160, 170], [44], { only29: true }),
  authored('Marzocchi', 'Bomber Z1', [2019, 2025], 420, range(150, 180, 10), [44, 51]),
  authored('Marzocchi', 'Bomber Z2', [2019, 2025], 418, [100, 120, 130, 140], [44, 51]),
  authored('Marzocchi', 'Bomber 58', [2022, 2024], 404, [203], [48, 56]),
  authored('Manitou', 'Mezzer', [2019, 2025], 424, range(140, 180, 10), [37, 44]),
  authored('Manitou', 'Mattoc', [2018, 2021], 420, range(140, 170, 10), [37, 44]),
  authored('Manitou', 'Mattoc', [2023, 2024], 422, range(140, 170, 10), [44]),
  authored('Manitou', 'Machete', [2021, 2025], 416, [100, 120, 130, 140], [44, 51]),
  authored('Manitou', 'R7', [2020, 2026], 412, [100, 110, 120], [44, 51]),
  authored('SR Suntour', 'Durolux 36', [2021, 2023], 422, range(140, 170, 10), [44]),
  authored('SR Suntour', 'Durolux 38', [2021, 2023], 426, range(160, 180, 10), [44]),
  authored('SR Suntour', 'Zeron 36', [2022, 2023], 420, range(140, 170, 10), [44]),
  authored('SR Suntour', 'Zeron 35', [2022, 2023], 416, range(120, 160, 10), [44]),
  authored('SR Suntour', 'Rux 38', [2021, 2023], 402, [200], [48]),
];
