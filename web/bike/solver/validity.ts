// Whether a bike's stored curves describe a working linkage, and up to which
// row: a failed solve shows none; a linkage that locks or inverts part way
// shows the rows before that point. The canvas and the charts read the same
// answer, so both say the same thing about the same bike.
import type { ClientSolveResult } from './result';

/** The leverage curves are clamped to this magnitude; a row that reaches it has left the working range. */
export const LEVERAGE_CLAMP = 20;
/** The solver steps the stroke at 0.5 mm; a result ending further than this short of the stroke stopped early. */
const STROKE_SLACK_MM = 0.6;

export type LinkageProblem = 'unsolvable' | 'inverted' | 'stopped';

export type LinkageValidity =
  | { valid: true }
  | {
      valid: false;
      problem: LinkageProblem;
      /** The leading rows of the results that still describe a working linkage (0: none). */
      rows: number;
      /** The text the banners show. */
      message: string;
    };

export interface ValidityInput {
  /** The last solve of the bike failed; its stored results are older. */
  solveFailed: boolean;
  data: Pick<ClientSolveResult, 'd_shock' | 'leverage'> | null;
  /** The shock stroke the bike was solved for (mm): its stroke with the selected chip's change. */
  stroke: number;
}

/** The stroke a bike is solved for: its shock stroke plus the selected chip's change, within 0 to 150 mm. */
export function solvedStroke(solverInfo: {
  shockStroke: number;
  selectedChip: number;
  chipConfigs: readonly { shockStroke?: number }[];
}): number {
  const change = solverInfo.chipConfigs[solverInfo.selectedChip]?.shockStroke ?? 0;
  return Math.min(150, Math.max(0, solverInfo.shockStroke + (Number.isFinite(change) ? change : 0)));
}

const mm = (v: number) => String(Math.round(v * 10) / 10);

export function linkageValidity({ solveFailed, data, stroke }: ValidityInput): LinkageValidity {
  if (solveFailed) {
    return {
      valid: false,
      problem: 'unsolvable',
      rows: 0,
      message: 'The linkage does not solve in this layout. Its curves are hidden until it solves again.',
    };
  }
  if (!data) return { valid: true };
  const shock = data.d_shock;
  const leverage = data.leverage;
  const n = shock.length;
  let rows = n;
  for (let i = 0; i < n; i++) {
    const l = leverage[i];
    if (typeof l !== 'number' || !Number.isFinite(l) || l <= 0 || Math.abs(l) >= LEVERAGE_CLAMP) {
      rows = i;
      break;
    }
  }
  const end = n > 0 ? shock[n - 1]! : 0;
  const stopped = Number.isFinite(stroke) && stroke > 0 && !(end >= stroke - STROKE_SLACK_MM);
  if (rows === n && !stopped) return { valid: true };
  if (rows < 2) {
    return {
      valid: false,
      problem: 'inverted',
      rows: 0,
      message: 'The linkage is locked or inverted from the start of its travel. Its curves are not valid.',
    };
  }
  const at = shock[rows - 1]!;
  return {
    valid: false,
    problem: 'stopped',
    rows,
    message: `The linkage locks or inverts at ${mm(at)} of ${mm(stroke)} mm of shock travel. Its curves end there.`,
  };
}

/** The results cut to their first `rows` rows (every per-row list, per-cog lists too); the same record when nothing is cut. */
export function resultRows(data: ClientSolveResult, rows: number): ClientSolveResult {
  const n = data.d_shock.length;
  if (rows >= n) return data;
  const cut = (value: unknown): unknown => {
    if (!Array.isArray(value)) return value;
    if (value.length === n && value.every((v) => typeof v === 'number' || v === null)) return value.slice(0, rows);
    if (value.every((v) => Array.isArray(v))) {
      // Per-cog lists hold one curve per cog; a list of one record per row is cut itself.
      if (value.length === n && !value.some((v: unknown[]) => v.length === n)) return value.slice(0, rows);
      return value.map(cut);
    }
    return value;
  };
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(data)) out[key] = key === 'solvedCassette' ? value : cut(value);
  return out as unknown as ClientSolveResult;
}
