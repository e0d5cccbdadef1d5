// Result schemas of the assistant tools: what an assistant finally receives,
// and for tools prepared by the page and finished by the server, what the
// page answers.
import { z } from 'zod';
import { LIBRARY_NAMES, LINKAGE_NAMES, READ_SECTIONS } from '@/bike/store';
import { OPTIMISATION_TARGETS } from './schemas';

const num = () => z.number();
const nullableNumber = () => z.number().nullable();
const basis = () => z.enum(['ground', 'static']);

const pointRef = z.object({ point: z.int(), name: z.string() });

export const listRowSchema = z.object({
  handle: z.string(),
  brand: z.string(),
  modelName: z.string(),
  modelYear: z.string(),
  linkageType: z.enum(LINKAGE_NAMES),
  color: z.string(),
  selected: z.boolean(),
  solved: z.boolean(),
  version: z.string().optional(),
  unsaved: z.boolean().optional(),
  saved: z.object({ library: z.enum(LIBRARY_NAMES), id: z.string() }).optional(),
  selectedChip: z.object({ index: z.int(), name: z.string() }).optional(),
});

const shortBike = z.object({ handle: z.string(), brand: z.string(), modelName: z.string(), modelYear: z.string() });

const geometryRows = z.array(
  z.object({ field: z.string(), label: z.string(), values: z.array(nullableNumber()), input: z.boolean() }),
);

const readSections: Record<(typeof READ_SECTIONS)[number], z.ZodType> = {
  summary: z.object({
    brand: z.string(),
    modelYear: z.string(),
    modelName: z.string(),
    version: z.string(),
    linkageType: z.enum(LINKAGE_NAMES),
    sizes: z.array(z.string()),
    selectedSize: z.int(),
    chips: z.array(z.string()),
    selectedChip: z.int(),
    solved: z.boolean(),
  }),
  points: z.array(
    pointRef.extend({
      x: num(),
      y: num(),
      links: z.array(z.int()),
      role: z.enum(['placed', 'constrained', 'free']),
    }),
  ),
  links: z.array(
    z.object({
      link: z.int(),
      pivots: z.array(pointRef.extend({ connectsTo: z.int() })),
      carries: z.array(pointRef),
      span: num(),
    }),
  ),
  geometry: z.object({ sizes: z.array(z.object({ size: z.int(), name: z.string() })), fields: geometryRows }),
  solver: z.record(z.string(), z.union([num(), z.boolean(), z.string()])),
  drivetrain: z.object({
    fields: z.record(z.string(), z.unknown()),
    chainLocked: z.boolean(),
    chainLinks: z.array(num()),
  }),
  chips: z.object({
    selectedChip: z.int(),
    offsetPoints: z.array(pointRef.extend({ table: z.enum(['primary', 'secondary']) })),
    chips: z.array(
      z.object({
        chip: z.int(),
        name: z.string(),
        offsets: z.array(pointRef.extend({ table: z.enum(['primary', 'secondary']), x: num(), y: num() })),
        parameters: z.record(z.string(), num()),
      }),
    ),
    solution: z.object({
      issue: z.string().nullable(),
      geometry: z.array(z.object({ field: z.string(), values: z.array(num()) })).nullable(),
    }),
  }),
};

export const readBikeResult = z.object(
  Object.fromEntries(READ_SECTIONS.map((s) => [s, readSections[s].optional()])) as Record<string, z.ZodOptional>,
);

const operationEntry = z.object({
  op: z.string(),
  outcome: z.enum(['changed', 'unchanged']),
  stored: z.unknown().optional(),
});
const geometryChange = z.object({ field: z.string(), size: z.int(), before: num(), after: num() });

const editMeasures = {
  ops: z.array(operationEntry),
  geometry: z.array(geometryChange),
  chipGeometry: z.array(geometryChange),
  linkSpans: z.array(z.object({ link: z.int(), before: num(), after: num() })),
};

const solverInput = {
  solverPayload: z.string().describe("The bike's solver input as JSON text."),
  patchablePoints: z.array(z.int()).describe('The free points, which the server may move directly in the payload.'),
};

/** The page's half of an edit: the operations' outcomes, what moved, and the edited bike's solver input. */
export const editAppResult = z.object({ ...editMeasures, ...solverInput, basis: basis() });

const table = z.object({ columns: z.array(z.string()), rows: z.array(z.array(nullableNumber())) });
const valueAt = z.object({ value: num(), wheelMm: num() });
const score = z.object({
  total: num(),
  targets: z.array(
    z.object({ key: z.string(), coverage: num(), value: num(), slope: num(), anchor: num(), band: num() }),
  ),
});
const unsolved = z.object({ solved: z.literal(false), invalidParams: z.array(z.string()) });

export const evaluationSchema = z.union([
  unsolved,
  z.object({
    solved: z.literal(true),
    travelMm: num(),
    strokeMm: num(),
    leverage: table,
    shape: z.object({
      progressionPct: num(),
      progressionByThirdPct: z.array(num()),
      max: valueAt,
      min: valueAt,
      monotonic: z.boolean(),
      slopeReversals: z.array(num()),
    }),
    curves: z.record(z.string(), table),
    references: z.array(z.object({ label: z.string(), end: valueAt.nullable(), score: score.nullable() })),
  }),
]);

const batchRow = z.union([
  unsolved,
  z.object({
    solved: z.literal(true),
    travelMm: num(),
    strokeMm: num(),
    progressionPct: num(),
    score: nullableNumber(),
    residual: z.object({ rms: num(), maxAbs: num(), end: nullableNumber() }).nullable(),
    leverage: table.nullable(),
  }),
]);

const handedReference = z.union([
  z.object({ bike: z.string(), solverPayload: z.string() }),
  z.object({ target: z.enum(OPTIMISATION_TARGETS), points: z.array(z.tuple([num(), num()])).max(500) }),
]);

const move = z.object({ point: z.int(), x: num(), y: num() });

const fitStudy = z.union([
  z.object({ feasible: z.literal(false), reason: z.string() }),
  z.object({
    feasible: z.literal(true),
    moves: z.array(move),
    score: score.nullable(),
    travelMm: num(),
    strokeMm: num(),
    progressionPct: num(),
    residual: z.object({ rms: num(), maxAbs: num(), end: nullableNumber() }).nullable(),
    moved: z.array(z.object({ point: z.int(), mm: num() })),
    linkSpans: z.array(z.object({ link: z.int(), before: num(), after: num() })),
    pinned: z.array(z.object({ point: z.int(), axis: z.enum(['x', 'y']), side: z.enum(['min', 'max']) })),
    limitsActive: z.array(z.object({ link: z.int(), side: z.enum(['min', 'max']) })),
    stopped: z.enum(['converged', 'budget']),
  }),
]);

const lockState = z.object({ locked: z.boolean(), checkedOutBy: z.string().nullable() });
const newHandle = z.object({ bike: z.string() });
const outcome = z.object({
  failed: z.boolean(),
  invalidParams: z.array(z.string()),
  failedFallbacks: z.array(z.string()),
  failedSprocketClearance: z.array(z.unknown()),
});

/** Each tool's result, and the page's answer where the server finishes the work. */
export const TOOL_RESULTS = {
  list_sessions: {
    result: z.object({
      sessions: z.array(
        z.object({
          name: z.string(),
          app: z.enum(['Web', 'Desktop']),
          system: z.string(),
          location: z.string(),
          lastActiveAt: num(),
        }),
      ),
    }),
  },
  create_headless_session: { result: z.object({ session: z.string() }) },
  list_headless_sessions: {
    result: z.object({
      sessions: z.array(
        z.object({ name: z.string(), createdAt: num(), lastActiveAt: num(), bikes: z.array(shortBike) }),
      ),
    }),
  },
  list_bikes: { result: z.object({ bikes: z.array(listRowSchema) }) },
  search_saved_bikes: {
    result: z.object({
      bikes: z.array(
        z.object({
          library: z.enum(LIBRARY_NAMES),
          id: z.string(),
          brand: z.string(),
          modelYear: z.string(),
          modelName: z.string(),
          version: z.string(),
          open: z.array(z.string()).optional(),
        }),
      ),
      matches: z.int(),
    }),
  },
  open_bike: { result: newHandle },
  create_bike: { result: newHandle },
  duplicate_bike: { result: newHandle },
  close_bike: { result: z.object({}) },
  read_bike: { result: readBikeResult },
  edit_bike: {
    result: z.object({ ...editMeasures, basis: basis(), evaluation: evaluationSchema }),
    appResult: editAppResult,
  },
  undo: { result: z.object({ changed: z.boolean() }) },
  redo: { result: z.object({ changed: z.boolean() }) },
  save_bike: {
    result: z.object({
      id: z.string(),
      library: z.enum(LIBRARY_NAMES),
      outcome: z.enum(['created', 'overwritten']),
      olderFormat: z.boolean(),
    }),
  },
  unlock_bike: { result: lockState },
  check_out_bike: { result: lockState },
  check_in_bike: { result: lockState },
  evaluate: {
    result: z.object({ ...editMeasures, basis: basis(), evaluation: evaluationSchema }),
    appResult: editAppResult.extend({ references: z.array(handedReference) }),
  },
  evaluate_batch: {
    result: z.object({ basis: basis(), candidates: z.array(batchRow) }),
    appResult: z.object({ ...solverInput, basis: basis(), reference: handedReference.optional() }),
  },
  evaluate_chip_batch: {
    result: z.object({
      basis: basis(),
      candidates: z.array(
        z.union([
          unsolved.extend({ stored: z.array(z.unknown()) }),
          z.object({ stored: z.array(z.unknown()), geometry: z.record(z.string(), num()) }).loose(),
        ]),
      ),
    }),
    appResult: z.object({
      basis: basis(),
      candidates: z.array(
        z.object({ ops: z.array(operationEntry), solverPayload: z.string(), geometry: z.record(z.string(), num()) }),
      ),
      reference: handedReference.optional(),
    }),
  },
  sensitivity: {
    result: z.object({
      basis: basis(),
      sensitivity: z.union([
        unsolved,
        z.object({
          solved: z.literal(true),
          leverage: table,
          coordinates: z.array(
            z.object({ label: z.string(), progressionPct: nullableNumber(), travelMm: nullableNumber() }),
          ),
        }),
      ]),
    }),
    appResult: z.object({
      ...solverInput,
      basis: basis(),
      previewed: z.array(
        z.object({ point: z.int(), axis: z.enum(['x', 'y']), plus: z.string(), minus: z.string() }),
      ),
    }),
  },
  fit: {
    result: z.object({ basis: basis(), rearAxleDiffersBySize: z.literal(true).optional(), studies: z.array(fitStudy) }),
    appResult: z.object({
      solverPayload: z.string(),
      basis: basis(),
      reference: handedReference,
      links: z.array(z.object({ link: z.int(), points: z.array(z.int()) })),
      rearAxleDiffersBySize: z.literal(true).optional(),
    }),
  },
  show_bikes: {
    result: z.object({
      summary: z.string().max(2000),
      session: z.string(),
      bikes: z.array(shortBike).max(18),
      view: z.enum(['plots', 'geometry', 'bike']).optional(),
      viewSeq: z.int().positive(),
    }),
  },
  view_bike: { result: z.object({ bike: z.record(z.string(), z.unknown()), display: z.record(z.string(), z.unknown()) }) },
  view_bike_results: {
    result: z.object({
      bike: z.record(z.string(), z.unknown()),
      display: z.record(z.string(), z.unknown()),
      kinematicData: z.record(z.string(), z.unknown()).nullable(),
      outcome,
      sweep: z.array(nullableNumber()).max(65_536),
    }),
  },
  view_drivetrain_poses: {
    result: z.object({ poses: z.array(z.record(z.string(), z.unknown()).nullable()).max(601) }),
  },
  view_watch: { result: z.object({ url: z.string(), token: z.string() }) },
  view_info: {
    result: z.object({ account: z.object({ email: z.string().nullable(), name: z.string().nullable() }).nullable() }),
  },
  search_docs: {
    result: z.object({
      results: z
        .array(z.object({ title: z.string(), heading: z.string(), url: z.string(), text: z.string(), score: num() }))
        .max(5),
    }),
  },
} as const;
