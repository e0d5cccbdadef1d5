// What the chart's tooltip says: one line's value, or every line's value of
// the hovered quantity at the hovered position.
import { findQuantity, formatQuantity, formatValue, quantityName } from './catalogue';
import { isEnvelope, withAlpha, type ChartSeries, type ChartSeriesSet } from './datasets';
import { valueAtX } from './resample';

export interface TooltipRow {
  color: string;
  label: string;
  value: string;
  bold: boolean;
}

export interface TooltipModel {
  heading: string;
  /** "Position:" line of the all-values tooltip, else null. */
  position: string | null;
  rows: TooltipRow[];
  /** The x and y read-outs of the single-line tooltip. */
  values: string[];
}

const ROLE_ORDER: Record<string, number> = { plain: 0, largest: 0, target: 0, active: 1, smallest: 2 };

export function seriesLabel(series: ChartSeries): string {
  return series.teeth !== null && series.role !== 'plain' ? `${series.bikeName} ${series.teeth}T` : series.bikeName;
}

function rowColor(series: ChartSeries): string {
  return series.alpha < 1 ? withAlpha(series.color, series.alpha) : series.color;
}

/** The tooltip of one hovered point of one line. */
export function singleTooltip(set: ChartSeriesSet, series: ChartSeries, point: number, staticMode: boolean): TooltipModel {
  return {
    heading: quantityName(series.key, staticMode),
    position: null,
    rows: [{ color: rowColor(series), label: seriesLabel(series), value: '', bold: false }],
    values: [formatQuantity(set.xKey, set.grid[point]), formatQuantity(series.key, series.y[point])],
  };
}

/**
 * Every line of the hovered quantity at x: rows by bike, within a bike's
 * cogset largest, active, smallest; an active line on the largest or the
 * smallest cog shares that line's row. The hovered line's row is bold.
 */
export function allValuesTooltip(set: ChartSeriesSet, hovered: ChartSeries, x: number, staticMode: boolean): TooltipModel {
  const decimals = findQuantity(hovered.key)?.decimals ?? 2;
  const lines = set.series
    .filter((s) => s.key === hovered.key && !isEnvelope(s))
    .map((s, i) => ({ s, i }))
    .sort((a, b) => a.s.bikeIndex - b.s.bikeIndex || (ROLE_ORDER[a.s.role] ?? 0) - (ROLE_ORDER[b.s.role] ?? 0) || a.i - b.i)
    .map(({ s }) => s);
  const rows: TooltipRow[] = [];
  const rowOf = new Map<ChartSeries, TooltipRow>();
  for (const s of lines) {
    if (s.role === 'active') {
      const twin = lines.find((o) => o.bikeUid === s.bikeUid && (o.role === 'largest' || o.role === 'smallest') && o.teeth === s.teeth);
      const twinRow = twin ? rowOf.get(twin) : undefined;
      if (twin) {
        if (s === hovered) {
          if (twinRow) twinRow.bold = true;
          else rowOf.set(twin, { color: '', label: '', value: '', bold: true });
        }
        continue;
      }
    }
    const pending = rowOf.get(s);
    const row: TooltipRow = {
      color: rowColor(s),
      label: seriesLabel(s),
      value: formatValue(valueAtX(set.grid, s.y, x), decimals),
      bold: s === hovered || pending?.bold === true,
    };
    rowOf.set(s, row);
    rows.push(row);
  }
  const unit = findQuantity(hovered.key)?.units;
  if (unit) for (const row of rows) if (row.value !== '-') row.value = `${row.value} ${unit}`;
  return { heading: quantityName(hovered.key, staticMode), position: `Position: ${formatQuantity(set.xKey, x)}`, rows, values: [] };
}
