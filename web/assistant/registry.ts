// The 29 assistant tools: name, documentation, argument and result schemas,
// and where each runs. The server and the page share this one vocabulary;
// `registryJson` writes it for the server's relay.
import { z } from 'zod';
import { EDITABLE_GEOMETRY_KEYS } from '@/bike/store';
import { TOOL_DESCRIPTIONS } from './descriptions';
import { TOOL_RESULTS } from './results';
import {
  BATCH_CANDIDATES,
  BIKE_ONCE_MESSAGE,
  CHIP_BATCH_CANDIDATES,
  COORDINATE_ONCE_MESSAGE,
  EVALUATION_CURVES,
  LIBRARY_ONCE_MESSAGE,
  MAX_OPERATIONS,
  MAX_REFERENCES,
  bikeHandle,
  coordinate,
  editOperationSchema,
  freePoints,
  index,
  label,
  libraryName,
  operationList,
  pointIndex,
  axis,
  readSections,
  referenceSchema,
  setChipParameterOperation,
  setChipPointOperation,
  spanLimits,
  tableIndexes,
  allDistinct,
  TEXT_LIMIT,
} from './schemas';

export type ToolRuns = 'worker' | 'app' | 'app-then-worker';

export interface ToolRecord {
  name: ToolName;
  description: string;
  /** The arguments; undeclared keys are dropped unless the object is strict. */
  input: z.ZodType;
  /** What the assistant finally receives. */
  result: z.ZodType;
  /** For "app-then-worker" tools: what the page answers, which the server turns into `result`. */
  appResult?: z.ZodType;
  /** Arguments only the server uses; the page accepts and ignores them. */
  workerOnlyArgs?: readonly string[];
  runs: ToolRuns;
  readOnly: boolean;
  destructive?: boolean;
  usage: 'read' | 'edit' | 'compute';
  view?: 'shows' | 'serves';
}

export type ToolName = keyof typeof TOOL_DESCRIPTIONS;

const noArgs = z.object({});
const bikeOnly = z.object({ bike: bikeHandle() });

// Inputs of the tools the page answers now, for their handlers' types.
export const readBikeInput = z.object({
  bike: bikeHandle(),
  sections: readSections(),
  allSizes: z.boolean().default(false).describe('Every size instead of the selected one in `geometry` and `chips`.'),
});
export const editBikeInput = z.object({
  bike: bikeHandle(),
  ops: z.array(editOperationSchema).min(1).max(MAX_OPERATIONS),
});
export const undoInput = bikeOnly;
export const redoInput = bikeOnly;

const moveCandidate = z.object({ point: pointIndex(), axis: axis(), value: z.number() });
const chipCandidateOperation = z.discriminatedUnion('op', [setChipParameterOperation, setChipPointOperation]);

const INPUTS = {
  list_sessions: noArgs,
  create_headless_session: noArgs,
  list_headless_sessions: noArgs,
  list_bikes: noArgs,
  search_saved_bikes: z.object({
    query: z.string().max(TEXT_LIMIT).optional().describe('A glob over brand, model year, model name and version.'),
    libraries: z
      .array(libraryName())
      .min(1)
      .refine(allDistinct, LIBRARY_ONCE_MESSAGE)
      .optional()
      .describe('The libraries to search, in order; private and team when left out.'),
  }),
  open_bike: z.object({ library: libraryName(), id: label().describe('The saved bike id from search_saved_bikes.') }),
  create_bike: noArgs,
  duplicate_bike: bikeOnly,
  close_bike: bikeOnly,
  read_bike: readBikeInput,
  edit_bike: editBikeInput,
  undo: undoInput,
  redo: redoInput,
  save_bike: z.object({
    bike: bikeHandle(),
    library: z.enum(['private', 'team']).optional(),
    overwrite: z.boolean().optional(),
  }),
  unlock_bike: bikeOnly,
  check_out_bike: bikeOnly,
  check_in_bike: bikeOnly,
  evaluate: z.object({
    bike: bikeHandle(),
    ops: operationList().optional(),
    curves: z.array(z.enum(EVALUATION_CURVES)).optional().describe('Curves to add to the evaluation, by name.'),
    references: z.array(referenceSchema).max(MAX_REFERENCES).optional(),
  }),
  evaluate_batch: z.object({
    bike: bikeHandle(),
    candidates: z.array(z.array(moveCandidate).min(1).max(40)).min(1).max(BATCH_CANDIDATES),
    reference: referenceSchema.optional(),
    tables: tableIndexes(BATCH_CANDIDATES).optional(),
  }),
  evaluate_chip_batch: z.object({
    bike: bikeHandle(),
    candidates: z.array(z.array(chipCandidateOperation).min(1).max(24)).min(1).max(CHIP_BATCH_CANDIDATES),
    geometry: z.array(z.enum(EDITABLE_GEOMETRY_KEYS)).optional(),
    reference: referenceSchema.optional(),
    tables: tableIndexes(CHIP_BATCH_CANDIDATES).optional(),
  }),
  sensitivity: z.object({
    bike: bikeHandle(),
    ops: operationList().optional(),
    coordinates: z.array(coordinate()).min(1).max(12).refine((list) => allDistinct(list.map((c) => [c.point, c.axis])), COORDINATE_ONCE_MESSAGE),
    deltaMm: z.number().min(0.1).max(10).default(1),
  }),
  fit: z.strictObject({
    bike: bikeHandle(),
    reference: referenceSchema,
    free: freePoints(),
    limits: spanLimits().optional(),
    variants: z
      .array(z.strictObject({ free: freePoints().optional(), limits: spanLimits().optional() }))
      .min(1)
      .max(8)
      .optional(),
  }),
  show_bikes: z.object({
    bikes: z.array(bikeHandle()).min(1).max(18).refine(allDistinct, BIKE_ONCE_MESSAGE),
    view: z.enum(['plots', 'geometry', 'bike']).optional(),
  }),
  view_bike: bikeOnly,
  view_bike_results: z.object({ bike: bikeHandle(), chip: index(), size: index().optional() }),
  view_drivetrain_poses: z.object({
    bike: bikeHandle(),
    chip: index(),
    size: index().optional(),
    gear: z.int().min(1),
  }),
  view_watch: noArgs,
  view_info: noArgs,
  search_docs: z.object({
    query: z
      .string()
      .trim()
      .min(1)
      .max(500)
      .describe('A plain-language question or phrase about the Kinetrix app, as the user would ask it.'),
  }),
} satisfies Record<ToolName, z.ZodType>;

type Flags = Pick<ToolRecord, 'runs' | 'readOnly' | 'destructive' | 'usage' | 'view' | 'workerOnlyArgs'>;

const worker = (readOnly: boolean, usage: ToolRecord['usage'], extra: Partial<Flags> = {}): Flags => ({
  runs: 'worker',
  readOnly,
  usage,
  ...extra,
});
const app = (readOnly: boolean, usage: ToolRecord['usage'], extra: Partial<Flags> = {}): Flags => ({
  runs: 'app',
  readOnly,
  usage,
  ...extra,
});
const prepared = (readOnly: boolean, usage: ToolRecord['usage'], extra: Partial<Flags> = {}): Flags => ({
  runs: 'app-then-worker',
  readOnly,
  usage,
  ...extra,
});

/** Where each tool runs and what kind of call it is, in the registry's order. */
const FLAGS: [ToolName, Flags][] = [
  ['list_sessions', worker(true, 'read')],
  ['create_headless_session', worker(false, 'edit')],
  ['list_headless_sessions', worker(true, 'read')],
  ['list_bikes', app(true, 'read')],
  ['search_saved_bikes', app(true, 'read')],
  ['open_bike', app(false, 'edit')],
  ['create_bike', app(false, 'edit')],
  ['duplicate_bike', app(false, 'edit')],
  ['close_bike', app(false, 'edit', { destructive: true })],
  ['read_bike', app(true, 'read')],
  ['edit_bike', prepared(false, 'edit')],
  ['undo', app(false, 'edit')],
  ['redo', app(false, 'edit')],
  ['save_bike', app(false, 'edit', { destructive: true })],
  ['unlock_bike', app(false, 'edit', { destructive: true })],
  ['check_out_bike', app(false, 'edit', { destructive: true })],
  ['check_in_bike', app(false, 'edit', { destructive: true })],
  ['evaluate', prepared(true, 'compute', { workerOnlyArgs: ['curves'] })],
  ['evaluate_batch', prepared(true, 'compute', { workerOnlyArgs: ['tables'] })],
  ['evaluate_chip_batch', prepared(true, 'compute', { workerOnlyArgs: ['tables'] })],
  ['sensitivity', prepared(true, 'compute')],
  ['fit', prepared(true, 'compute')],
  ['show_bikes', app(true, 'read', { view: 'shows' })],
  ['view_bike', app(true, 'read', { view: 'serves' })],
  ['view_bike_results', app(true, 'read', { view: 'serves' })],
  ['view_drivetrain_poses', app(true, 'read', { view: 'serves' })],
  ['view_watch', worker(true, 'read', { view: 'serves' })],
  ['view_info', worker(true, 'read', { view: 'serves' })],
  ['search_docs', worker(true, 'read')],
];

/** The tools in their fixed order. */
export const ToolRegistry: readonly ToolRecord[] = FLAGS.map(([name, flags]) => ({
  name,
  description: TOOL_DESCRIPTIONS[name],
  input: INPUTS[name],
  ...TOOL_RESULTS[name],
  ...flags,
}));

/** The record of a tool the page answers (any that does not run only on the server), or nothing. */
export function pageToolRecord(name: string): ToolRecord | undefined {
  return ToolRegistry.find((r) => r.name === name && r.runs !== 'worker');
}

/** The checked arguments of each tool, as its handler receives them. */
export type ToolInputs = { [K in keyof typeof INPUTS]: z.output<(typeof INPUTS)[K]> };
