// The rows of the geometry tab and table: the geometry table's rows with
// the chain length left out; derived rows are never editable.
import { GEOMETRY_TABLE } from '@/bike/store';

export const GEOMETRY_TAB_ROWS = GEOMETRY_TABLE;

/** Rounds a shown geometry value to two decimals. */
export const geometryText = (v: number | undefined): string => (v === undefined || !Number.isFinite(v) ? '' : String(Math.round(v * 100) / 100));

/** The geometry dialog's width: 12.2rem per size plus 16, at most 120. */
export const geometryDialogWidth = (sizes: number): string => `${Math.min(sizes * 12.2 + 16, 120)}rem`;
