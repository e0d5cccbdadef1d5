// What the layout tab offers for a bike's linkage: the attachment choices,
// the rows of the points table and which of them are placed from the geometry.
import type { SolverInfo } from '@/bike/schema';

export const ATTACHMENT_LABELS = ['Frame', 'Link 1', 'Link 2', 'Link 3', 'Link 4', 'Link 5'] as const;

export type AttachmentField =
  | 'wheelAttachedTo'
  | 'shock1AttachedTo'
  | 'shock2AttachedTo'
  | 'link4AttachedTo'
  | 'link5AttachedTo'
  | 'bbAttachedTo'
  | 'brakeAttachedTo'
  | 'idlerAttachedTo'
  | 'lowerIdlerAttachedTo'
  | 'DAQ2AttachedTo';

type LinkageInfo = Pick<SolverInfo, 'linkageType' | 'sliderRef'>;

/**
 * The attachment labels offered (the index is the stored code) and the codes
 * hidden: links past the linkage class, link 3 on a slider bike, the frame
 * for the wheel, links 4 and 5 for links 4 and 5.
 */
export function attachmentChoices(info: LinkageInfo, field: AttachmentField): { labels: string[]; hide: number[] } {
  const count = info.linkageType === 2 ? 6 : info.linkageType === 1 ? 4 : 2;
  const labels = ATTACHMENT_LABELS.slice(0, count) as string[];
  const hide: number[] = [];
  if (info.linkageType > 0 && (info.sliderRef === 1 || info.sliderRef === 2)) hide.push(3);
  if (field === 'wheelAttachedTo') hide.push(0);
  if (field === 'link4AttachedTo' || field === 'link5AttachedTo') hide.push(4, 5);
  return { labels, hide: hide.filter((c) => c < count) };
}

type PointsInfo = Pick<SolverInfo, 'linkageType' | 'usesIdler' | 'usesLowerIdler' | 'usesBrakeArm' | 'usesDAQ'>;

/** The points the table shows, in point order. */
export function visiblePoints(info: PointsInfo): number[] {
  const shown = new Set([0, 1, 2, 3, 4, 18, 19]);
  if (info.linkageType >= 1) [5, 6, 7].forEach((p) => shown.add(p));
  if (info.linkageType === 2) [8, 9, 10].forEach((p) => shown.add(p));
  if (info.usesIdler === 1) shown.add(11);
  if (info.usesLowerIdler === 1) shown.add(16);
  if (info.usesBrakeArm === 1) [12, 13].forEach((p) => shown.add(p));
  if (info.usesDAQ === 1) [14, 15].forEach((p) => shown.add(p));
  return [...shown].sort((a, b) => a - b);
}

/** Points placed from the geometry: shown, never edited. */
export const PLACED_FROM_GEOMETRY: readonly number[] = [0, 1, 19];

/** Pivots that take a diameter: the visible frame and link pivots (not the BB, axles, COG or DAQ ends). */
export function pivotPoints(info: PointsInfo): number[] {
  return visiblePoints(info).filter((p) => ![0, 1, 11, 14, 15, 16, 18, 19].includes(p));
}
