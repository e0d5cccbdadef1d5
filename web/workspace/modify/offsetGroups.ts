// The point-offset groups of a flip-chip configuration: for every link the
// points it carries, each with the offset table its offset lies in, and the
// offsets rounded to two decimals. The tab's tables and the geometry
// workbook both read them from here.
import { roundTo } from '@/bike/numeric';
import {
  LinkId,
  POINT_LABELS,
  linkTopology,
  type ChipConfig,
  type OffsetTable,
  type TopologySettings,
} from '@/bike/schema';

export interface OffsetRow {
  /** "<point>:<table>", unique within a group. */
  key: string;
  point: number;
  table: OffsetTable;
  /** The point's name. */
  name: string;
  x: number;
  y: number;
  /** A row the slider mode leaves out of the table. */
  hide: boolean;
}

export interface OffsetGroup {
  link: LinkId;
  /** The link's name: "Frame", "Link 1", …, "Brake Arm 2". */
  name: string;
  rows: OffsetRow[];
}

export type OffsetSettings = TopologySettings & { sliderRef: number };

/** The data logger's own link and its sensor points are never offset here. */
const LOGGER_POINTS = new Set([14, 15]);

/**
 * A slider bike has no offsets where it slides: `sliderRef` 1 hides points 6
 * and 7; `sliderRef` 2 hides point 7, and point 6 unless it is the third row
 * of its group.
 */
function hiddenBySlider(sliderRef: number, point: number, position: number): boolean {
  if (sliderRef === 1) return point === 6 || point === 7;
  if (sliderRef === 2) return point === 7 || (point === 6 && position !== 2);
  return false;
}

/** The groups to show, in link order; a group without a visible row is dropped. */
export function pointOffsetGroups(
  settings: OffsetSettings,
  chip: Pick<ChipConfig, 'primary' | 'secondary'>,
): OffsetGroup[] {
  const groups: OffsetGroup[] = [];
  for (const entry of linkTopology(settings)) {
    if (entry.link === LinkId.DAQ) continue;
    const carried = entry.points.filter(
      (c, i, all) => !LOGGER_POINTS.has(c.point) && all.findIndex((o) => o.point === c.point && o.table === c.table) === i,
    );
    const rows = carried.map((c, position): OffsetRow => {
      const offset = chip[c.table][c.point] ?? [0, 0];
      return {
        key: `${c.point}:${c.table}`,
        point: c.point,
        table: c.table,
        name: POINT_LABELS[c.point] ?? `P${c.point}`,
        x: roundTo(offset[0], 2),
        y: roundTo(offset[1], 2),
        hide: hiddenBySlider(settings.sliderRef, c.point, position),
      };
    });
    if (rows.some((r) => !r.hide)) groups.push({ link: entry.link, name: entry.name, rows });
  }
  return groups;
}
