// The tile grid of a summary plot: how many columns and rows fit, the size of
// each card's tile, where each card goes, the blank tiles that fill the gaps,
// and moving a card by swapping it with the cards it lands on.
import type { SummaryCard } from '../../dashboards/model';

export const TILE_GAP_REM = 0.8;
export const TILE_WIDTH_REM = 19;
export const TILE_MIN_HEIGHT_REM = 13;
export const CONTENT_ROW_REM = 19;

export interface GridSize {
  columns: number;
  /** Null when the row fits its content: as many rows as the placement needs. */
  rows: number | null;
  tileWidth: number;
}

export function gridSize(widthPx: number, heightPx: number | null, remPx = 16): GridSize {
  const gap = TILE_GAP_REM * remPx;
  const width = Math.max(0, widthPx);
  const columns = Math.max(1, Math.floor((width + gap + 0.5) / (TILE_WIDTH_REM * remPx + gap)));
  const tileWidth = Math.floor((width - gap * (columns - 1)) / columns);
  const rows = heightPx === null ? null : Math.max(1, Math.floor((Math.max(0, heightPx) + gap + 0.5) / (TILE_MIN_HEIGHT_REM * remPx + gap)));
  return { columns, rows, tileWidth };
}

export interface TileSize {
  w: number;
  h: number;
}

export function tileSize(card: SummaryCard, columns: number): TileSize {
  if (card.kind === 'suspension') return { w: 1, h: 2 };
  if (card.kind === 'channel' && card.series.length > 1) return { w: columns > 1 ? 2 : 1, h: 1 };
  return { w: 1, h: 1 };
}

export interface PlacedTile {
  id: string;
  col: number;
  row: number;
  w: number;
  h: number;
}

export interface Placement {
  tiles: PlacedTile[];
  hidden: number;
  /** Rows the grid shows (the fixed count, or what the placement needs). */
  rows: number;
  blanks: { col: number; row: number; w: number; h: number }[];
}

const overlaps = (a: PlacedTile, b: PlacedTile): boolean =>
  a.col < b.col + b.w && b.col < a.col + a.w && a.row < b.row + b.h && b.row < a.row + a.h;

const inside = (t: PlacedTile, columns: number, rows: number | null): boolean =>
  t.col >= 0 && t.row >= 0 && t.col + t.w <= columns && (rows === null || t.row + t.h <= rows);

export function placeCards(cards: readonly SummaryCard[], columns: number, rows: number | null): Placement {
  const placed: PlacedTile[] = [];
  const rest: { card: SummaryCard; order: number; size: TileSize }[] = [];
  cards.forEach((card, order) => {
    const size = tileSize(card, columns);
    const p = card.position;
    if (p) {
      const tile = { id: card.id, col: p.col, row: p.row, ...size };
      if (inside(tile, columns, rows) && !placed.some((o) => overlaps(o, tile))) {
        placed.push(tile);
        return;
      }
    }
    rest.push({ card, order, size });
  });
  rest.sort((a, b) => b.size.w * b.size.h - a.size.w * a.size.h || a.order - b.order);
  let hidden = 0;
  for (const { card, size } of rest) {
    const bottom = placed.reduce((m, t) => Math.max(m, t.row + t.h), 0);
    const lastRow = rows === null ? bottom : rows - size.h;
    let spot: PlacedTile | null = null;
    for (let row = 0; row <= lastRow && !spot; row += 1) {
      for (let col = 0; col + size.w <= columns; col += 1) {
        const tile = { id: card.id, col, row, ...size };
        if (!placed.some((o) => overlaps(o, tile))) {
          spot = tile;
          break;
        }
      }
    }
    if (spot) placed.push(spot);
    else hidden += 1;
  }
  const shownRows = rows ?? placed.reduce((m, t) => Math.max(m, t.row + t.h), 0);
  const order = new Map(cards.map((c, i) => [c.id, i]));
  placed.sort((a, b) => order.get(a.id)! - order.get(b.id)!);
  return { tiles: placed, hidden, rows: shownRows, blanks: blankTiles(placed, columns, shownRows) };
}

/** Free cells covered greedily: each starts a rectangle as wide as its free run and as tall as those cells stay free. */
export function blankTiles(tiles: readonly PlacedTile[], columns: number, rows: number): Placement['blanks'] {
  const taken = Array.from({ length: rows }, () => new Array<boolean>(columns).fill(false));
  for (const t of tiles) for (let r = t.row; r < t.row + t.h && r < rows; r += 1) for (let c = t.col; c < t.col + t.w; c += 1) taken[r]![c] = true;
  const blanks: Placement['blanks'] = [];
  for (let row = 0; row < rows; row += 1) {
    for (let col = 0; col < columns; col += 1) {
      if (taken[row]![col]) continue;
      let w = 0;
      while (col + w < columns && !taken[row]![col + w]) w += 1;
      let h = 1;
      while (row + h < rows && taken[row + h]!.slice(col, col + w).every((x) => !x)) h += 1;
      for (let r = row; r < row + h; r += 1) for (let c = col; c < col + w; c += 1) taken[r]![c] = true;
      blanks.push({ col, row, w, h });
    }
  }
  return blanks;
}

export function hiddenWarning(hidden: number): string | null {
  if (hidden <= 0) return null;
  return `${hidden === 1 ? '1 card' : `${hidden} cards`} hidden — make this row taller or wider`;
}

const cellsOf = (t: PlacedTile): string[] => {
  const out: string[] = [];
  for (let r = t.row; r < t.row + t.h; r += 1) for (let c = t.col; c < t.col + t.w; c += 1) out.push(`${c},${r}`);
  return out;
};
const parseCell = (k: string): [number, number] => k.split(',').map(Number) as [number, number];

/**
 * Moves a tile to (col, row): valid when it stays inside the grid and the
 * cells it newly covers, shifted by one offset, are exactly the cells it
 * leaves; the cards on those cells move by that offset. Returns every tile's
 * new place, or null when the move is refused.
 */
export function moveTile(
  tiles: readonly PlacedTile[],
  id: string,
  target: { col: number; row: number },
  columns: number,
  rows: number,
): PlacedTile[] | null {
  const moving = tiles.find((t) => t.id === id);
  if (!moving || (moving.col === target.col && moving.row === target.row)) return null;
  const moved = { ...moving, col: target.col, row: target.row };
  if (!inside(moved, columns, rows)) return null;
  const before = new Set(cellsOf(moving));
  const after = new Set(cellsOf(moved));
  const covered = [...after].filter((k) => !before.has(k)).map(parseCell);
  const left = [...before].filter((k) => !after.has(k)).map(parseCell);
  const key = ([c, r]: [number, number]) => r * 100000 + c;
  covered.sort((a, b) => key(a) - key(b));
  left.sort((a, b) => key(a) - key(b));
  const [l0, c0] = [left[0]!, covered[0]!];
  const dc = l0[0] - c0[0];
  const dr = l0[1] - c0[1];
  if (!covered.every(([c, r], i) => left[i]![0] === c + dc && left[i]![1] === r + dr)) return null;
  const coveredSet = new Set(covered.map(([c, r]) => `${c},${r}`));
  const next = tiles.map((t) => {
    if (t.id === id) return moved;
    if (cellsOf(t).some((k) => coveredSet.has(k))) return { ...t, col: t.col + dc, row: t.row + dr };
    return t;
  });
  if (!next.every((t) => inside(t, columns, rows))) return null;
  for (let i = 0; i < next.length; i += 1) for (let j = i + 1; j < next.length; j += 1) if (overlaps(next[i]!, next[j]!)) return null;
  return next;
}

export const ARROW_STEPS: Readonly<Record<string, [number, number]>> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

export const NO_ROOM_TEXT = 'No room to swap here';
export const SUMMARY_TILE_MIME = 'application/x-tarvo-summary-tile';

export function movedAnnouncement(title: string, col: number, row: number): string {
  return `Moved ${title} to column ${col + 1}, row ${row + 1}`;
}

/** The cards with the positions of a move, for `savePlotSummary`. */
export function withPositions<T extends SummaryCard>(cards: readonly T[], tiles: readonly PlacedTile[]): T[] {
  const at = new Map(tiles.map((t) => [t.id, { col: t.col, row: t.row }]));
  return cards.map((c) => ({ ...c, position: at.get(c.id) ?? c.position }));
}
