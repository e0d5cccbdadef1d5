// The assistant tools' way into the open-bike store. Bikes are named by their
// display uid (the handle); the bridge lists and reads them, applies lists of
// edit operations as one history record with all-or-nothing semantics,
// evaluates operations without keeping them (previews), and hands out the
// exact solver input of a bike. Every call runs to completion synchronously,
// so an assistant's change never interleaves with a user's.
import { toRaw } from 'vue';
import { deepCopy, deepEqual } from '@/shared';
import type { BikeDefinition } from '../schema/bike';
import { POINT_COUNT, POINT_LABELS, type OffsetTable } from '../schema/points';
import { fixedLengthPairs, chipIssueText, type FixedLengthPair } from '../recompute';
import { toSolverJson, withSolveResolution } from '../solver';
import { distance } from '../numeric/geometry';
import type { BikeDisplay } from './display';
import type { OpenBike } from './types';
import {
  CHIP_PARAMETER_FIELDS,
  DRIVETRAIN_SECTION_FIELDS,
  GEOMETRY_TABLE,
  PLACED_POINTS,
  SIZE_OPERATIONS,
  SOLVER_SECTION_FIELDS,
  createEditOperations,
  offsetPoints,
  reportedTopology,
  type EditOperation,
} from './editOperations';
import type { BikeEdits } from './edits';
import { echoText, refused } from './agentRefusal';

export const READ_SECTIONS = ['summary', 'points', 'links', 'geometry', 'solver', 'drivetrain', 'chips'] as const;
export type ReadSection = (typeof READ_SECTIONS)[number];

export const LINKAGE_NAMES = ['single', 'four-bar', 'six-bar'] as const;
export type LinkageName = (typeof LINKAGE_NAMES)[number];

/** Saved-bike libraries by their `database` number. */
export const LIBRARY_NAMES = ['public', 'private', 'team'] as const;
export type LibraryName = (typeof LIBRARY_NAMES)[number];

/** The longest solver input an assistant's evaluation takes. */
export const SOLVER_PAYLOAD_LIMIT = 524_288;

export const CLOSE_SELECTED_MESSAGE =
  'That bike is the one the user has selected in the Kinetrix app, so it is theirs to close. Ask them to close it, or to select another bike first.';
export const PAYLOAD_TOO_LARGE_MESSAGE =
  'The bike as this call would leave it is too large to evaluate; flip chips or sizes have to be removed';
export const notComputableMessage = (label: string, size: number) =>
  `The bike as this call would leave it has no value the app can compute for its ${label} on size ${size}, so it cannot be evaluated. Operations that cause this are refused, and a bike already in this state cannot be repaired by an edit`;

export type PointRole = 'placed' | 'constrained' | 'free';

/** Placed points come from the geometry, constrained ones are held at a fixed length, the rest are free. */
export function pointRoles(bike: Pick<BikeDefinition, 'solverInfo'>): PointRole[] {
  const held = new Set(fixedLengthPairs(bike).flatMap((pair) => [pair.pin, pair.free]));
  return Array.from({ length: POINT_COUNT }, (_, i) =>
    PLACED_POINTS.includes(i) ? 'placed' : held.has(i) ? 'constrained' : 'free',
  );
}

/** The free points: those an evaluation may move directly in the solver input. */
export function patchablePoints(bike: Pick<BikeDefinition, 'solverInfo'>): number[] {
  return pointRoles(bike).flatMap((role, i) => (role === 'free' ? [i] : []));
}

const finiteOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The solver input of a bike as the solve step sends it (0.5 mm resolution, derailleur resolved, locked chain). */
export function referencePayloadOf(bike: BikeDefinition): string {
  return toSolverJson(withSolveResolution(bike));
}

/**
 * The solver input of a bike an assistant may evaluate: every geometry table
 * row finite on every size, and the text within the payload limit.
 */
export function solverPayloadOf(bike: BikeDefinition): string {
  const sizes = bike.geometry.reach.length;
  for (const row of GEOMETRY_TABLE) {
    for (let size = 0; size < sizes; size++) {
      if (finiteOrNull(bike.geometry[row.field]?.[size]) === null) throw refused(notComputableMessage(row.label, size));
    }
  }
  const text = referencePayloadOf(bike);
  if (text.length > SOLVER_PAYLOAD_LIMIT) throw refused(PAYLOAD_TOO_LARGE_MESSAGE);
  return text;
}

// Read sections.

export interface PointEntry {
  point: number;
  name: string;
  x: number;
  y: number;
  links: number[];
  role: PointRole;
}

export interface LinkEntry {
  link: number;
  pivots: { point: number; name: string; connectsTo: number }[];
  carries: { point: number; name: string }[];
  span: number;
}

export interface GeometryValues {
  field: string;
  label: string;
  values: (number | null)[];
  input: boolean;
}

/** The points each reported link carries, each point once, in link order. */
function linkPoints(bike: BikeDefinition): { link: number; points: number[] }[] {
  return reportedTopology(bike.solverInfo).map((entry) => ({
    link: entry.link,
    points: [...new Set(entry.points.map((c) => c.point))],
  }));
}

/** The largest distance between two of the points (0 with fewer than two). */
function spanOf(bike: BikeDefinition, points: readonly number[]): number {
  let span = 0;
  for (let i = 0; i < points.length; i++) {
    for (let j = i + 1; j < points.length; j++) {
      span = Math.max(span, distance(bike.points[points[i]!]!, bike.points[points[j]!]!));
    }
  }
  return span;
}

function spans(bike: BikeDefinition): Map<number, number> {
  return new Map(linkPoints(bike).map((l) => [l.link, spanOf(bike, l.points)]));
}

function pointsSection(bike: BikeDefinition): PointEntry[] {
  const links = linkPoints(bike);
  const roles = pointRoles(bike);
  return bike.points.map(([x, y], point) => ({
    point,
    name: POINT_LABELS[point]!,
    x,
    y,
    links: links.filter((l) => l.points.includes(point)).map((l) => l.link),
    role: roles[point]!,
  }));
}

function linksSection(bike: BikeDefinition): LinkEntry[] {
  const links = linkPoints(bike);
  return links.map(({ link, points }) => {
    const pivots: LinkEntry['pivots'] = [];
    const carries: LinkEntry['carries'] = [];
    for (const point of points) {
      const others = links.filter((o) => o.link !== link && o.points.includes(point));
      if (others.length === 0) carries.push({ point, name: POINT_LABELS[point]! });
      for (const o of others) pivots.push({ point, name: POINT_LABELS[point]!, connectsTo: o.link });
    }
    return { link, pivots, carries, span: spanOf(bike, points) };
  });
}

const listedSizes = (bike: BikeDefinition, allSizes: boolean): number[] =>
  allSizes ? bike.geometry.reach.map((_, i) => i) : [bike.selectedSize];

function geometrySection(bike: BikeDefinition, sizes: readonly number[]) {
  return {
    sizes: sizes.map((size) => ({ size, name: echoText(bike.geometry.name[size] ?? '') })),
    fields: GEOMETRY_TABLE.map(
      (row): GeometryValues => ({
        field: row.field,
        label: row.label,
        values: sizes.map((size) => finiteOrNull(bike.geometry[row.field]?.[size])),
        input: row.input,
      }),
    ),
  };
}

/** The chip-applied geometry rows at the sizes, or null when the chip failed or a row has no finite value there. */
function chipGeometry(bike: BikeDefinition, sizes: readonly number[]): { field: string; values: number[] }[] | null {
  const solution = bike.solverInfo.chipSolution;
  if (solution.error) return null;
  const rows = GEOMETRY_TABLE.map((row) => ({
    field: row.field,
    values: sizes.map((size) => finiteOrNull((solution.geometry as Record<string, number[] | undefined>)[row.field]?.[size])),
  }));
  return rows.every((r) => r.values.every((v) => v !== null)) ? (rows as { field: string; values: number[] }[]) : null;
}

function chipsSection(bike: BikeDefinition, sizes: readonly number[]) {
  const info = bike.solverInfo;
  const tables: OffsetTable[] = ['primary', 'secondary'];
  return {
    selectedChip: info.selectedChip,
    offsetPoints: offsetPoints(info).map((c) => ({ point: c.point, name: POINT_LABELS[c.point]!, table: c.table })),
    chips: info.chipConfigs.map((chip, index) => ({
      chip: index,
      name: echoText(chip.name),
      offsets: tables.flatMap((table) =>
        chip[table].flatMap(([x, y], point) =>
          x !== 0 || y !== 0 ? [{ point, name: POINT_LABELS[point]!, table, x, y }] : [],
        ),
      ),
      parameters: Object.fromEntries(
        CHIP_PARAMETER_FIELDS.filter((f) => f !== 'name' && chip[f] !== 0).map((f) => [f, chip[f]]),
      ),
    })),
    solution: {
      issue: info.chipSolution.error ? chipIssueText(info.chipSolution.issue) : null,
      geometry: chipGeometry(bike, sizes),
    },
  };
}

export interface ReadOptions {
  sections: readonly ReadSection[];
  allSizes?: boolean;
}

function readSections(rec: OpenBike, { sections, allSizes = false }: ReadOptions): Record<string, unknown> {
  const bike = toRaw(rec.bike);
  const sizes = listedSizes(bike, allSizes);
  const out: Record<string, unknown> = {};
  for (const section of sections) {
    switch (section) {
      case 'summary':
        out.summary = {
          brand: echoText(bike.brand),
          modelYear: echoText(bike.modelYear),
          modelName: echoText(bike.modelName),
          version: echoText(bike.version),
          linkageType: LINKAGE_NAMES[bike.solverInfo.linkageType],
          sizes: bike.geometry.name.map(echoText),
          selectedSize: bike.selectedSize,
          chips: bike.solverInfo.chipConfigs.map((c) => echoText(c.name)),
          selectedChip: bike.solverInfo.selectedChip,
          solved: !rec.solveFailed,
        };
        break;
      case 'points':
        out.points = pointsSection(bike);
        break;
      case 'links':
        out.links = linksSection(bike);
        break;
      case 'geometry':
        out.geometry = geometrySection(bike, sizes);
        break;
      case 'solver':
        out.solver = Object.fromEntries(SOLVER_SECTION_FIELDS.map((f) => [f, bike.solverInfo[f]]));
        break;
      case 'drivetrain':
        out.drivetrain = {
          fields: Object.fromEntries(DRIVETRAIN_SECTION_FIELDS.map((f) => [f, deepCopy(bike.drivetrainInfo[f])])),
          chainLocked: bike.drivetrainInfo.chainLocked === 1,
          chainLinks: [...bike.geometry.chainLinks],
        };
        break;
      case 'chips':
        out.chips = chipsSection(bike, sizes);
        break;
    }
  }
  return out;
}

// Edits and previews.

export type OperationEntry =
  | { op: EditOperation['op']; outcome: 'changed'; stored?: unknown }
  | { op: EditOperation['op']; outcome: 'unchanged' };

export interface GeometryChange {
  field: string;
  size: number;
  before: number;
  after: number;
}

export interface EditAnswer {
  ops: OperationEntry[];
  geometry: GeometryChange[];
  chipGeometry: GeometryChange[];
  linkSpans: { link: number; before: number; after: number }[];
  solverPayload: string;
  patchablePoints: number[];
}

export interface ListRow {
  handle: string;
  brand: string;
  modelName: string;
  modelYear: string;
  linkageType: LinkageName;
  color: string;
  selected: boolean;
  solved: boolean;
  version: string;
  unsaved: boolean;
  saved?: { library: LibraryName; id: string };
  selectedChip?: { index: number; name: string };
}

/** What the bridge needs of the store it belongs to. */
export interface AgentStoreAccess {
  bikes: ReadonlyMap<string, OpenBike>;
  order(): readonly string[];
  selectedUid(): string | null;
  /** Commits the open gesture, if any. */
  closeGesture(): void;
  edits: BikeEdits;
  putBike(bike?: BikeDefinition, options?: { unsaved?: boolean }): string | undefined;
  canPutBike(): boolean;
  duplicateBike(uid: string): string | undefined;
  deleteBike(uid: string): void;
  selectBike(uid: string): void;
  isBikeUnsaved(uid: string): boolean;
  /** Runs `fn` with the bike's solves held back: a change that would solve only marks a solve owed. */
  holdSolves<T>(rec: OpenBike, fn: () => T): T;
  /** Runs an owed solve now. */
  settleSolve(rec: OpenBike): void;
  /**
   * Solve after every operation, as the setters do for a user, instead of
   * once at the end: the reference the held solves must equal.
   */
  solveEveryOperation?: boolean;
}

/** What a bike keeps outside its document from its last solve. */
type KeptResults = Pick<OpenBike, 'result' | 'solveFailed' | 'invalidParams' | 'failedFallbacks' | 'failedSprocketClearance'>;

const keepResults = (rec: OpenBike): KeptResults => ({
  result: rec.result,
  solveFailed: rec.solveFailed,
  invalidParams: rec.invalidParams,
  failedFallbacks: rec.failedFallbacks,
  failedSprocketClearance: rec.failedSprocketClearance,
});

function putBackResults(rec: OpenBike, kept: KeptResults): void {
  rec.result = kept.result;
  rec.solveFailed = kept.solveFailed;
  rec.invalidParams = kept.invalidParams;
  rec.failedFallbacks = kept.failedFallbacks;
  rec.failedSprocketClearance = kept.failedSprocketClearance;
}

/** The geometry table rows that moved between two bikes with the same sizes. */
function geometryChanges(before: BikeDefinition, after: BikeDefinition): GeometryChange[] {
  const out: GeometryChange[] = [];
  for (let size = 0; size < after.geometry.reach.length; size++) {
    for (const row of GEOMETRY_TABLE) {
      if (row.input) continue;
      const b = before.geometry[row.field]?.[size];
      const a = after.geometry[row.field]?.[size];
      if (finiteOrNull(b) !== null && a !== b) out.push({ field: row.field, size, before: b!, after: a! });
    }
  }
  return out;
}

/** The chip-applied rows that moved at the selected size after the edit. */
function chipGeometryChanges(before: BikeDefinition, after: BikeDefinition): GeometryChange[] {
  if (before.solverInfo.selectedChip === 0 && after.solverInfo.selectedChip === 0) return [];
  const size = after.selectedSize;
  const b = chipGeometry(before, [size]);
  const a = chipGeometry(after, [size]);
  if (!b || !a) return [];
  return a.flatMap((row, i) => {
    const was = b[i]!.values[0]!;
    const now = row.values[0]!;
    return was === now ? [] : [{ field: row.field, size, before: was, after: now }];
  });
}

function spanChanges(before: BikeDefinition, after: BikeDefinition): EditAnswer['linkSpans'] {
  const was = spans(before);
  const out: EditAnswer['linkSpans'] = [];
  for (const [link, now] of spans(after)) {
    const b = was.get(link);
    if (b !== undefined && Number.isFinite(b) && Number.isFinite(now) && b !== now) out.push({ link, before: b, after: now });
  }
  return out;
}

export function createAgentBridge(store: AgentStoreAccess) {
  const operations = createEditOperations({ edits: store.edits, settleSolve: store.settleSolve });

  const find = (handle: string): OpenBike | undefined =>
    typeof handle === 'string' ? store.bikes.get(handle) : undefined;

  /** Applies the operations in order and measures what they did; a refusal throws. */
  function runOperations(rec: OpenBike, ops: readonly EditOperation[]): { answer: EditAnswer; unchanged: boolean } {
    const bike = () => toRaw(rec.bike);
    const before = deepCopy(bike());
    let last = before;
    const entries: OperationEntry[] = ops.map((op, i) => {
      const readBack = operations.apply(rec, op);
      const now = bike();
      const same = deepEqual(now, last);
      if (i < ops.length - 1) last = same ? last : deepCopy(now);
      if (same) return { op: op.op, outcome: 'unchanged' };
      return readBack ? { op: op.op, outcome: 'changed', stored: readBack() } : { op: op.op, outcome: 'changed' };
    });
    const after = bike();
    const unchanged = deepEqual(after, before);
    const sizesMoved = ops.some((op) => SIZE_OPERATIONS.has(op.op));
    const answer: EditAnswer = {
      ops: unchanged ? entries.map((e) => ({ op: e.op, outcome: 'unchanged' })) : entries,
      geometry: sizesMoved ? [] : geometryChanges(before, after),
      chipGeometry: sizesMoved ? [] : chipGeometryChanges(before, after),
      linkSpans: spanChanges(before, after),
      solverPayload: solverPayloadOf(after),
      patchablePoints: patchablePoints(after),
    };
    return { answer, unchanged };
  }

  /** Runs the operations as one history record (all or nothing), solving once at the end. */
  function editOf(rec: OpenBike, ops: readonly EditOperation[]): EditAnswer {
    store.closeGesture();
    if (store.solveEveryOperation) return rec.mutator.group(() => runOperations(rec, ops)).answer;
    const kept = keepResults(rec);
    try {
      return store.holdSolves(rec, () => {
        const { answer, unchanged } = rec.mutator.group(() => runOperations(rec, ops));
        // A bike that ends as it began keeps the results it had.
        if (unchanged) putBackResults(rec, kept);
        else store.settleSolve(rec);
        return answer;
      });
    } catch (err) {
      putBackResults(rec, kept);
      throw err;
    }
  }

  /** Runs `fn` after the operations inside a preview: nothing of it stays, the results kept before are put back. */
  function previewOf<T>(rec: OpenBike, ops: readonly EditOperation[], then: (answer: EditAnswer) => T): T {
    store.closeGesture();
    const run = () => rec.mutator.preview(() => then(runOperations(rec, ops).answer));
    if (store.solveEveryOperation) return run();
    const kept = keepResults(rec);
    try {
      return store.holdSolves(rec, run);
    } finally {
      putBackResults(rec, kept);
    }
  }

  function listRow(uid: string): ListRow {
    const rec = store.bikes.get(uid);
    if (!rec) throw new Error(`Bike ${uid} has no record`);
    const bike = toRaw(rec.bike);
    const info = bike.solverInfo;
    const row: ListRow = {
      handle: uid,
      brand: echoText(bike.brand),
      modelName: echoText(bike.modelName),
      modelYear: echoText(bike.modelYear),
      linkageType: LINKAGE_NAMES[info.linkageType]!,
      color: echoText(rec.display.color),
      selected: store.selectedUid() === uid,
      solved: !rec.solveFailed,
      version: echoText(bike.version),
      unsaved: store.isBikeUnsaved(uid),
    };
    const library = LIBRARY_NAMES[bike.database];
    if (library !== undefined && bike.id !== '') row.saved = { library, id: echoText(bike.id) };
    const chip = info.chipConfigs[info.selectedChip];
    if (chip) row.selectedChip = { index: info.selectedChip, name: echoText(chip.name) };
    return row;
  }

  /** Keeps the user's selection across an operation that selects a bike it opens. */
  function keepingSelection<T>(fn: () => T): T {
    const selected = store.selectedUid();
    const out = fn();
    if (selected !== null) store.selectBike(selected);
    return out;
  }

  return {
    list(): ListRow[] {
      return store.order().map(listRow);
    },

    read(handle: string, options: ReadOptions): Record<string, unknown> | undefined {
      const rec = find(handle);
      return rec && readSections(rec, options);
    },

    canAdd(): boolean {
      return store.canPutBike();
    },

    close(handle: string): true | undefined {
      if (!find(handle)) return undefined;
      if (store.selectedUid() === handle) throw refused(CLOSE_SELECTED_MESSAGE);
      store.deleteBike(handle);
      return true;
    },

    duplicate(handle: string): string | undefined {
      if (!find(handle)) return undefined;
      return keepingSelection(() => store.duplicateBike(handle));
    },

    /** Opens a given bike as saved, or the default bike as unsaved; nothing when the store is full. */
    add(bike?: BikeDefinition): string | undefined {
      return keepingSelection(() => (bike ? store.putBike(bike) : store.putBike(undefined, { unsaved: true })));
    },

    solverInput(handle: string): { solverPayload: string; patchablePoints: number[] } | undefined {
      const rec = find(handle);
      if (!rec) return undefined;
      const bike = toRaw(rec.bike);
      return { solverPayload: solverPayloadOf(bike), patchablePoints: patchablePoints(bike) };
    },

    referencePayload(handle: string): string | undefined {
      const rec = find(handle);
      return rec && referencePayloadOf(toRaw(rec.bike));
    },

    fixedLengthPairs(handle: string): FixedLengthPair[] | undefined {
      const rec = find(handle);
      return rec && fixedLengthPairs(toRaw(rec.bike));
    },

    edit(handle: string, ops: readonly EditOperation[]): EditAnswer | undefined {
      const rec = find(handle);
      return rec && editOf(rec, ops);
    },

    preview(handle: string, ops: readonly EditOperation[]): EditAnswer | undefined {
      const rec = find(handle);
      return rec && previewOf(rec, ops, (answer) => answer);
    },

    previewChip(
      handle: string,
      { ops, fields }: { ops: readonly EditOperation[]; fields: readonly string[] },
    ): { solverPayload: string; ops: OperationEntry[]; geometry: Record<string, number> } | undefined {
      const rec = find(handle);
      return (
        rec &&
        previewOf(rec, ops, (answer) => {
          const bike = toRaw(rec.bike);
          const solution = bike.solverInfo.chipSolution;
          const geometry: Record<string, number> = {};
          if (!solution.error) {
            for (const field of fields) {
              if (!GEOMETRY_TABLE.some((row) => row.field === field)) continue;
              const value = finiteOrNull((solution.geometry as Record<string, number[] | undefined>)[field]?.[bike.selectedSize]);
              if (value !== null) geometry[field] = value;
            }
          }
          return { solverPayload: answer.solverPayload, ops: answer.ops, geometry };
        })
      );
    },

    previewPoints(handle: string, ops: readonly EditOperation[]): (EditAnswer & { points: PointEntry[] }) | undefined {
      const rec = find(handle);
      return rec && previewOf(rec, ops, (answer) => ({ ...answer, points: pointsSection(toRaw(rec.bike)) }));
    },

    undo(handle: string): boolean | undefined {
      return find(handle) ? store.edits.undo(handle) : undefined;
    },

    redo(handle: string): boolean | undefined {
      return find(handle) ? store.edits.redo(handle) : undefined;
    },

    viewed(handle: string): { bike: BikeDefinition; display: BikeDisplay } | undefined {
      const rec = find(handle);
      return rec && { bike: deepCopy(toRaw(rec.bike)), display: { ...toRaw(rec.display) } };
    },
  };
}

export type AgentBridge = ReturnType<typeof createAgentBridge>;
