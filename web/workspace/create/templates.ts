// The twelve linkage layouts a new bike can start from, in menu order.
import type { PointPair } from '@/bike/schema';

export interface LayoutTemplate {
  name: string;
  solverInfo: {
    linkageType: 0 | 1 | 2;
    wheelAttachedTo: number;
    shock1AttachedTo: number;
    shock2AttachedTo: number;
    link4AttachedTo: number;
    link5AttachedTo: number;
    sliderRef: 0 | 1 | 2;
    shockLength: number;
    shockStroke: number;
    shockMirror: boolean;
    shockFlip: boolean;
  };
  /** Model millimetres by point number. */
  points: Readonly<Record<number, PointPair>>;
  /** Points placed on the rear axle. */
  onRearAxle: readonly number[];
  /** The frame pivot the seat tube must clear, or null. */
  seatTubePivot: number | null;
}

type Row = [
  name: string,
  codes: [number, number, number, number],
  extra: Partial<Pick<LayoutTemplate['solverInfo'], 'link4AttachedTo' | 'link5AttachedTo' | 'sliderRef'>>,
  shock: [length: number, stroke: number],
  mirrorFlip: [boolean, boolean],
  points: Record<number, PointPair>,
  onRearAxle: number[],
  seatTubePivot: number | null,
];

const ROWS: Row[] = [
  ['Single Pivot', [0, 1, 0, 1], {}, [190, 45], [true, false], { 2: [180.3, 257], 3: [-9.4, 250.1], 4: [35, 89.5] }, [], null],
  [
    'Linkage Single Pivot (Faux Bar)', [1, 1, 0, 3], {}, [205, 57.5], [false, true],
    { 2: [117.2, 60.5], 3: [105.4, 265.2], 4: [13.4, 64], 5: [-389.9, 63.6], 6: [-38.9, 237.1], 7: [53.9, 214] }, [], 7,
  ],
  [
    'Chainstay Pivot Rocker', [1, 2, 0, 3], {}, [185, 52.5], [false, true],
    { 2: [79.7, 84.6], 3: [77.9, 269.6], 4: [-8.9, 64.5], 5: [-382.5, 14.3], 6: [-59.4, 249.5], 7: [34.3, 229] }, [], 7,
  ],
  [
    'Chainstay Pivot Hanging Link', [1, 2, 0, 3], {}, [230, 65], [false, false],
    { 2: [205.9, 433.6], 3: [43.7, 270.5], 4: [3.5, 55.7], 5: [-376.5, 8.5], 6: [22.9, 246.6], 7: [-8.4, 339.7] }, [], 7,
  ],
  [
    'Chainstay Pivot Drop Link', [1, 2, 0, 3], {}, [210, 55], [false, false],
    { 2: [217.1, 411.5], 3: [-31.9, 228.4], 4: [5.6, 71], 5: [-396.1, 26.7], 6: [-56.3, 239], 7: [36.2, 220.6] }, [], 7,
  ],
  [
    'Split Pivot', [1, 2, 0, 3], {}, [185, 55], [false, true],
    { 2: [89.7, 89.9], 3: [93.2, 274.9], 4: [-7.8, 74.7], 5: [-437, 1.2], 6: [-35.3, 233], 7: [50.8, 223.8] }, [5], 7,
  ],
  [
    'Short Link', [1, 2, 0, 3], {}, [205, 65], [false, true],
    { 2: [115.4, 42], 3: [95.9, 248.3], 4: [23.9, 77.2], 5: [-31, 67.1], 6: [17.5, 279.9], 7: [45.2, 214.6] }, [], 7,
  ],
  [
    'Short Link, Floating Shock', [1, 2, 1, 3], {}, [210, 55], [false, false],
    { 2: [48.8, 77.1], 3: [30.2, 286.3], 4: [100.5, 54.3], 5: [35.3, 44.1], 6: [87.1, 222.6], 7: [85.2, 301.1] }, [], null,
  ],
  [
    'Six Bar Low', [2, 2, 0, 4], { link5AttachedTo: 3 }, [205, 60], [true, false],
    {
      2: [178.5, 182.4], 3: [-38.4, 83.9], 4: [81.8, 66.4], 5: [-394.2, 8.7], 6: [-62.2, 236.8], 7: [59.4, 223.1],
      8: [81.8, 66.4], 9: [-38.4, 83.9], 10: [-35.4, 219.4],
    },
    [], 7,
  ],
  [
    'Six Bar Rocker', [2, 5, 0, 3], { link4AttachedTo: 1, link5AttachedTo: 3 }, [205, 65], [false, true],
    {
      2: [94.3, 62.7], 3: [84.8, 269.7], 4: [16.3, 78.7], 5: [-18.6, 111.3], 6: [36.6, 275.8], 7: [38.4, 233.6],
      8: [-26.4, 78.2], 9: [-398.3, 14.5], 10: [-22.5, 261.4],
    },
    [], 7,
  ],
  [
    'Six Bar DH', [2, 2, 0, 4], { link5AttachedTo: 3 }, [250, 75], [true, false],
    {
      2: [244.2, 268.8], 3: [36.9, 77.2], 4: [-33.5, 161.3], 5: [-393, 9.4], 6: [-45.7, -35.5], 7: [-10.3, 51.4],
      8: [-33.4, 161.3], 9: [-6.3, 134.5], 10: [-33.3, 34.2],
    },
    [], null,
  ],
  [
    'Slider', [1, 2, 0, 1], { sliderRef: 2 }, [230, 65], [true, false],
    { 2: [278.4, 374.8], 3: [18.5, 256.4], 4: [51.4, 186.4], 5: [43.4, 258.7], 6: [15.2, 80], 7: [7, 125] }, [], 4,
  ],
];

export const LAYOUT_TEMPLATES: readonly LayoutTemplate[] = ROWS.map(
  ([name, [linkageType, wheel, shock1, shock2], extra, [shockLength, shockStroke], [shockMirror, shockFlip], points, onRearAxle, seatTubePivot]) => ({
    name,
    solverInfo: {
      linkageType: linkageType as 0 | 1 | 2,
      wheelAttachedTo: wheel,
      shock1AttachedTo: shock1,
      shock2AttachedTo: shock2,
      link4AttachedTo: extra.link4AttachedTo ?? 0,
      link5AttachedTo: extra.link5AttachedTo ?? 0,
      sliderRef: extra.sliderRef ?? 0,
      shockLength,
      shockStroke,
      shockMirror,
      shockFlip,
    },
    points,
    onRearAxle,
    seatTubePivot,
  }),
);

export const DEFAULT_TEMPLATE_NAME = 'Chainstay Pivot Rocker';

export function templateNamed(name: string): LayoutTemplate {
  const found = LAYOUT_TEMPLATES.find((t) => t.name === name);
  if (!found) throw new Error(`There is no layout template named ${name}`);
  return found;
}
