// The bike's frame outline settings. Every field falls back to its default
// (or to absent) when it cannot be read, instead of refusing the bike.
import { z } from 'zod';
import { isDropperModelId } from '../catalogues/droppers';
import { isShockModelId } from '../catalogues/shockModels';
import { DEFAULT_ROTOR_SIZE, DEFAULT_SEATPOST_DIAMETER, ROTOR_SIZES, SEATPOST_DIAMETERS } from '../catalogues/parts';
import { POINT_COUNT } from './points';

export const MAX_TUBE_KINKS = 5;
export const MIN_PIVOT_DIAMETER = 10;

/** The dropper used where a size stores none. */
export const DEFAULT_DROPPER = { travel: 200, position: 200, insertion: 278 } as const;

const tubeKinkSchema = z
  .object({
    t: z
      .number()
      .describe("The kink's position along the tube's chord, as a fraction from its head tube end (0) to its other end (1)."),
    n: z
      .number()
      .describe("The kink's offset from the chord, in mm, positive to the left when looking from the head tube end along the chord."),
  })
  .describe('One kink, as `t` and `n`; a malformed entry is dropped.');
export type TubeKink = z.output<typeof tubeKinkSchema>;

function kinkList(description: string) {
  return z
    .array(z.unknown())
    .transform((list) => {
      const out: TubeKink[] = [];
      for (const entry of list) {
        const r = tubeKinkSchema.safeParse(entry);
        if (r.success) out.push(r.data);
        if (out.length === MAX_TUBE_KINKS) break;
      }
      return out;
    })
    .describe(description);
}

const dropperSettingSchema = z
  .object({
    insertion: z
      .number()
      .positive()
      .describe("The length of the post's lower body (Body Length), which is its maximum insertion, in mm."),
    travel: z.number().positive().describe("The post's full travel, in mm."),
    position: z
      .number()
      .describe('How far the post is extended, in mm, from 0 (slammed) to `travel`; a value outside that range is clamped into it.'),
    exposed: z
      .number()
      .min(0)
      .optional()
      .catch(undefined)
      .describe(
        'How far the post is pulled up out of the seat tube, so that much of its lower shows above the collar, in mm; absent means auto, which puts the saddle at its height at full extension.',
      ),
    postTravel: z
      .number()
      .positive()
      .optional()
      .catch(undefined)
      .describe(
        'The base travel of the listed dropper model this size uses, in mm, which selects its row in the preset table; absent means Custom lengths.',
      ),
  })
  .transform((d) => {
    const out: { insertion: number; travel: number; position: number; exposed?: number; postTravel?: number } = {
      insertion: d.insertion,
      travel: d.travel,
      position: Math.min(d.travel, Math.max(0, d.position)),
    };
    if (d.exposed !== undefined) out.exposed = d.exposed;
    if (d.postTravel !== undefined) out.postTravel = d.postTravel;
    return out;
  });
export type DropperSetting = z.output<typeof dropperSettingSchema>;

const optionalNumber = (description: string) => z.number().optional().catch(undefined).describe(description);

const outlineSizeSchema = z
  .object({
    topTube: kinkList("The top tube's kinks, in the order they were added; absent draws it straight.")
      .optional()
      .catch(undefined),
    downTube: kinkList(
      "The down tube's kinks, in the order they were added; absent uses one default kink near the bottom bracket.",
    )
      .optional()
      .catch(undefined),
    seatTubeStraight: optionalNumber(
      'How far the seat tube runs straight down its line from the top before it kinks, in mm; absent uses the default, and the drawing clamps a stored value to what the frame allows.',
    ),
    topTubeDrop: optionalNumber(
      "Distance from the top of the seat tube down to the top tube's centreline, in mm; absent uses the default, and the drawing clamps a stored value to what the frame allows.",
    ),
    topTubeHeadOffset: optionalNumber(
      "Distance from the top of the head tube down to the top tube's centreline, in mm; absent uses the default, and the drawing clamps a stored value to what the frame allows.",
    ),
    downTubeHeadOffset: optionalNumber(
      "Distance from the bottom of the head tube up to the down tube's centreline, in mm; absent uses the default, and the drawing clamps a stored value to what the frame allows.",
    ),
    dropper: dropperSettingSchema
      .optional()
      .catch(undefined)
      .describe("This size's dropper post, in mm; missing or invalid uses the default 200 mm post."),
  })
  .transform(dropAbsent);

export type OutlineSize = {
  topTube?: TubeKink[];
  downTube?: TubeKink[];
  seatTubeStraight?: number;
  topTubeDrop?: number;
  topTubeHeadOffset?: number;
  downTubeHeadOffset?: number;
  dropper?: DropperSetting;
};

function dropAbsent<T extends object>(record: T): T {
  const out = { ...record } as Record<string, unknown>;
  for (const key of Object.keys(out)) if (out[key] === undefined) delete out[key];
  return out as T;
}

const tubeDiametersSchema = z.object({
  front: z
    .number()
    .positive()
    .describe(
      "The tube's outer diameter at its front end, in mm: the head tube end of the top and down tubes, the bottom bracket end of the seat tube.",
    ),
  rear: z
    .number()
    .positive()
    .describe(
      "The tube's outer diameter at its rear end, in mm: the seat tube end of the top tube, the bottom bracket end of the down tube, the top end of the seat tube.",
    ),
});
export type TubeDiameters = z.output<typeof tubeDiametersSchema>;

const tube = (front: number, rear: number, description: string) =>
  tubeDiametersSchema.catch(() => ({ front, rear })).default(() => ({ front, rear })).describe(description);

const tubesSchema = z
  .object({
    topTube: tube(35, 35, "The top tube's outer diameters, in mm; missing or invalid uses the default."),
    downTube: tube(45, 45, "The down tube's outer diameters, in mm; missing or invalid uses the default."),
    seatTube: tube(
      38,
      38,
      "The seat tube's outer diameters, in mm; missing or invalid uses the default, and each end is widened to clear the seatpost.",
    ),
  })
  .catch(() => ({ topTube: { front: 35, rear: 35 }, downTube: { front: 45, rear: 45 }, seatTube: { front: 38, rear: 38 } }))
  .prefault({})
  .describe("The main frame tubes' outer diameters, in mm, the same for every size.");

const pivotDiametersSchema = z
  .record(
    z.string().describe('A point number as a string, from "0" (BB) to "19" (front wheel); an entry under any other key is dropped.'),
    z.unknown().describe('One pivot diameter, in mm; a non-number is dropped and a value below the floor is raised to it.'),
  )
  .transform((map) => {
    const out: Record<string, number> = {};
    for (let i = 0; i < POINT_COUNT; i++) {
      const key = String(i);
      if (!Object.prototype.hasOwnProperty.call(map, key)) continue;
      const v = map[key];
      if (typeof v === 'number' && Number.isFinite(v)) out[key] = Math.max(MIN_PIVOT_DIAMETER, v);
    }
    return out;
  })
  .catch(() => ({}))
  .default(() => ({}))
  .describe(
    'Pivot diameters the user has changed, keyed by point number, in mm; a point left out uses the outline\'s default size for that pivot.',
  );

export const outlineSettingsSchema = z
  .object({
    sizes: z
      .array(z.unknown())
      .transform((list) =>
        list.map((entry): OutlineSize => {
          const r = outlineSizeSchema.safeParse(entry);
          return r.success ? r.data : {};
        }),
      )
      .catch(() => [])
      .default(() => [])
      .describe('The frame shape per geometry size, one entry per size in size order.'),
    seatpostDiameter: z
      .unknown()
      .optional()
      .transform((v) => (typeof v === 'number' && SEATPOST_DIAMETERS.includes(v) ? v : DEFAULT_SEATPOST_DIAMETER))
      .describe('The seatpost diameter, in mm; each seat tube end is kept at least 2 mm wider.'),
    rotorSize: z
      .unknown()
      .optional()
      .transform((v) => (typeof v === 'number' && ROTOR_SIZES.includes(v) ? v : DEFAULT_ROTOR_SIZE))
      .describe('The brake rotor size on both wheels, in mm.'),
    pivotDiameters: pivotDiametersSchema,
    tubes: tubesSchema,
    dropperModel: z
      .unknown()
      .optional()
      .transform((v) => (isDropperModelId(v) ? v : undefined))
      .describe(
        "The bike's dropper post model, which sets the hardware drawn and the minimum insertion; absent means Custom with generic hardware.",
      ),
    shockModel: z
      .unknown()
      .optional()
      .transform((v) => (isShockModelId(v) ? v : undefined))
      .describe(
        "The bike's shock model, drawn from that model's traced outline; absent means the generic shock drawing.",
      ),
  })
  .catch(() => outlineSettingsSchemaFallback())
  .transform((o) => {
    const clearance = Math.round((o.seatpostDiameter + 2) * 10) / 10;
    const seatTube = {
      front: Math.max(o.tubes.seatTube.front, clearance),
      rear: Math.max(o.tubes.seatTube.rear, clearance),
    };
    const out: OutlineSettings = {
      sizes: o.sizes,
      seatpostDiameter: o.seatpostDiameter,
      rotorSize: o.rotorSize,
      pivotDiameters: o.pivotDiameters,
      tubes: { topTube: o.tubes.topTube, downTube: o.tubes.downTube, seatTube },
    };
    if (o.dropperModel !== undefined) out.dropperModel = o.dropperModel;
    if (o.shockModel !== undefined) out.shockModel = o.shockModel;
    return out;
  })
  .describe(
    "The bike's frame outline drawing: per-size frame shape overrides and bike-wide component sizes.",
  );

function outlineSettingsSchemaFallback() {
  return {
    sizes: [] as OutlineSize[],
    seatpostDiameter: DEFAULT_SEATPOST_DIAMETER,
    rotorSize: DEFAULT_ROTOR_SIZE,
    pivotDiameters: {} as Record<string, number>,
    tubes: { topTube: { front: 35, rear: 35 }, downTube: { front: 45, rear: 45 }, seatTube: { front: 38, rear: 38 } },
    dropperModel: undefined as string | undefined,
    shockModel: undefined as string | undefined,
  };
}

export interface OutlineSettings {
  sizes: OutlineSize[];
  seatpostDiameter: number;
  rotorSize: number;
  pivotDiameters: Record<string, number>;
  tubes: { topTube: TubeDiameters; downTube: TubeDiameters; seatTube: TubeDiameters };
  dropperModel?: string;
  shockModel?: string;
}
