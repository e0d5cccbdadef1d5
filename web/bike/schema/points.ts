// Point order, link and attachment codes, library scopes and which link
// carries which point.

export type PointPair = [number, number];

export const PointId = {
  BB: 0,
  REAR_WHEEL: 1,
  SHOCK_START: 2,
  SHOCK_END: 3,
  FR_L1: 4,
  L1_L2: 5,
  L2_L3: 6,
  L3_FR: 7,
  L4_START: 8,
  L4_L5: 9,
  L5_END: 10,
  IDLER: 11,
  BRAKE_PIVOT: 12,
  BRAKE_END: 13,
  DAQ1: 14,
  DAQ2: 15,
  LOWER_IDLER: 16,
  SPARE2: 17,
  COG: 18,
  FRONT_WHEEL: 19,
} as const;
export type PointId = (typeof PointId)[keyof typeof PointId];

export const POINT_COUNT = 20;

/** The text shown for each point everywhere in the user interface, by index. */
export const POINT_LABELS: readonly string[] = [
  'BB',
  'R. Wheel',
  'Shock 1',
  'Shock 2',
  'Frame - L1',
  'L1 - L2',
  'L2 - L3',
  'L3 - Frame',
  'L4 Start',
  'L4 - L5',
  'L5 Start',
  'Idler',
  'Brake 1',
  'Brake 2',
  'DAQ Sensor 1',
  'DAQ Sensor 2',
  'Lower Idler',
  'P17',
  'COG',
  'F. Wheel',
];

/** "0 BB, 1 R. Wheel, ..., 19 F. Wheel" */
export const POINT_LIST_TEXT = POINT_LABELS.map((label, i) => `${i} ${label}`).join(', ');

/** [0, 0] for every point except COG at [0, 600]. */
export function defaultPoints(): PointPair[] {
  return Array.from({ length: POINT_COUNT }, (_, i): PointPair => (i === PointId.COG ? [0, 600] : [0, 0]));
}

/** A point index as its key text "0" to "19". */
export function pointKey(index: number): string {
  if (!Number.isInteger(index) || index < 0 || index >= POINT_COUNT) throw new Error(`Unknown point number ${index}`);
  return String(index);
}

export const LinkId = {
  FRAME: 0,
  L1: 1,
  L2: 2,
  L3: 3,
  L4: 4,
  L5: 5,
  BRAKE1: 6,
  BRAKE2: 7,
  DAQ: 8,
} as const;
export type LinkId = (typeof LinkId)[keyof typeof LinkId];

export const LINK_NAMES: readonly string[] = [
  'Frame',
  'Link 1',
  'Link 2',
  'Link 3',
  'Link 4',
  'Link 5',
  'Brake Arm 1',
  'Brake Arm 2',
  'DAQ',
];

export const LinkageType = { SINGLE: 0, FOUR_BAR: 1, SIX_BAR: 2 } as const;
export type LinkageType = (typeof LinkageType)[keyof typeof LinkageType];

/** The highest link a linkage class offers. */
export function maxLinkOf(linkageType: number): number {
  return linkageType === LinkageType.SIX_BAR ? 5 : linkageType === LinkageType.FOUR_BAR ? 3 : 1;
}

export const LibraryScope = { PUBLIC: 0, PRIVATE: 1, TEAM: 2, LOCAL: 3 } as const;
export type LibraryScope = (typeof LibraryScope)[keyof typeof LibraryScope];
export const LIBRARY_SCOPE_NAMES = ['public', 'private', 'team', 'local'] as const;
export type OffsetTable = 'primary' | 'secondary';

export interface CarriedPoint {
  point: number;
  table: OffsetTable;
}

export interface LinkCarry {
  link: LinkId;
  name: string;
  points: CarriedPoint[];
}

/** For every link (in link order), the points it carries and the chip offset table of each. */
export type LinkTopology = LinkCarry[];

export interface TopologySettings {
  linkageType: number;
  bbAttachedTo: number;
  wheelAttachedTo: number;
  shock1AttachedTo: number;
  shock2AttachedTo: number;
  link4AttachedTo: number;
  link5AttachedTo: number;
  brakeAttachedTo: number;
  idlerAttachedTo: number;
  lowerIdlerAttachedTo: number;
  DAQ1AttachedTo: number;
  DAQ2AttachedTo: number;
  usesIdler: number;
  usesLowerIdler: number;
  usesBrakeArm: number;
  usesDAQ: number;
}

/** Which link carries which point, and in which offset table that point's offset for that link lies. */
export function linkTopology(s: TopologySettings): LinkTopology {
  const links: LinkTopology = LINK_NAMES.map((name, link) => ({ link: link as LinkId, name, points: [] }));
  const add = (link: number, point: number, table: OffsetTable) => {
    const entry = links[link];
    if (entry) entry.points.push({ point, table });
  };
  const fourBar = s.linkageType >= LinkageType.FOUR_BAR;
  const sixBar = s.linkageType === LinkageType.SIX_BAR;
  add(s.bbAttachedTo, 0, 'primary');
  add(s.wheelAttachedTo, 1, 'primary');
  add(s.shock1AttachedTo, 2, 'primary');
  add(s.shock2AttachedTo, 3, 'primary');
  add(LinkId.FRAME, 4, 'primary');
  add(LinkId.L1, 4, 'secondary');
  if (fourBar) {
    add(LinkId.L1, 5, 'primary');
    add(LinkId.L2, 5, 'secondary');
    add(LinkId.L2, 6, 'primary');
    add(LinkId.L3, 6, 'secondary');
    add(LinkId.L3, 7, 'primary');
    add(LinkId.FRAME, 7, 'secondary');
  }
  if (sixBar) {
    add(s.link4AttachedTo, 8, 'primary');
    add(LinkId.L4, 8, 'secondary');
    add(LinkId.L4, 9, 'primary');
    add(LinkId.L5, 9, 'secondary');
    add(LinkId.L5, 10, 'primary');
    add(s.link5AttachedTo, 10, 'secondary');
  }
  if (s.usesIdler === 1) add(s.idlerAttachedTo, 11, 'primary');
  if (s.usesBrakeArm === 1) {
    add(LinkId.BRAKE1, 12, 'primary');
    add(LinkId.BRAKE2, 12, 'secondary');
    add(LinkId.BRAKE2, 13, 'primary');
    add(s.brakeAttachedTo, 13, 'secondary');
  }
  if (s.usesDAQ === 1) {
    add(s.DAQ1AttachedTo, 14, 'primary');
    add(s.DAQ2AttachedTo, 15, 'primary');
  }
  if (s.usesLowerIdler === 1) add(s.lowerIdlerAttachedTo, 16, 'primary');
  for (const entry of links) entry.points.sort((a, b) => a.point - b.point);
  return links;
}
