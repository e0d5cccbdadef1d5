// The page's half of the measuring tools: evaluate, evaluate_batch,
// evaluate_chip_batch, sensitivity and fit. Each one resolves what it is
// compared with, previews any operations on the user's open bike (a preview
// always reverts) and hands the solver inputs on; the back-end solves,
// scores and fits.
import { AgentRefusal, placedPointMessage, refused, type EditOperation, type PointEntry } from '@/bike/store';
import type { BikeDefinition } from '@/bike/schema';
import type { AgentContext } from './context';
import { knownBike } from './context';
import type { ToolHandler } from './dispatcher';
import type { ToolInputs } from './registry';
import type { OptimisationTarget } from './schemas';

/** The most control points a target reference hands on. */
export const TARGET_POINT_LIMIT = 500;

export const chipSelectedForFitMessage = (chip: number) =>
  `Chip ${chip} is selected, and fit works on the bike's own points; select chip 0 first`;
export const heldPointMessage = (point: number) =>
  `Point ${point} is held by a fixed-length constraint, so fit cannot free it; measure it with \`sensitivity\`, or move it with \`edit_bike\``;
export const shockEyeMessage = (point: number) =>
  `Point ${point} is an eye of a fixed-length shock, which fit swings around the other eye; give it a range with width on both \`x\` and \`y\``;
export const noLinkToLimitMessage = (link: number) =>
  `This bike has no link ${link} to limit; limit a link \`read_bike\` lists under \`links\``;

/** The largest spread of BB offset minus rear centre across sizes that still counts as one rear axle place. */
const REAR_AXLE_SPREAD_MM = 0.01;

type Reference = { bike: string } | { target: OptimisationTarget };
export type HandedReference =
  | { bike: string; solverPayload: string }
  | { target: OptimisationTarget; points: [number, number][] };

type Box = { min: number; max: number };
type FreePoint = { point: number; x?: Box; y?: Box };
type Limits = { linkSpans: { link: number; min?: number; max?: number }[] };

export function evaluationToolHandlers(ctx: AgentContext): [string, ToolHandler][] {
  /** A bike reference gives its solver input as is; a target a copy of its control points. */
  function resolve(reference: Reference): HandedReference {
    if ('bike' in reference) {
      const solverPayload = knownBike(ctx.bikes().referencePayload(reference.bike), reference.bike);
      return { bike: reference.bike, solverPayload };
    }
    return { target: reference.target, points: ctx.targetPoints(reference.target).slice(0, TARGET_POINT_LIMIT) };
  }

  const ownInput = (bike: string) => knownBike(ctx.bikes().solverInput(bike), bike);

  const handlers = {
    evaluate: async ({ bike, ops, references }: ToolInputs['evaluate']) => {
      const handed = (references ?? []).map(resolve);
      const record =
        ops && ops.length > 0
          ? knownBike(ctx.bikes().preview(bike, ops as EditOperation[]), bike)
          : { ops: [], geometry: [], chipGeometry: [], linkSpans: [], ...ownInput(bike) };
      return { ...record, basis: ctx.basis(), references: handed };
    },

    evaluate_batch: async ({ bike, reference }: ToolInputs['evaluate_batch']) => {
      const handed = reference && resolve(reference);
      const { solverPayload, patchablePoints } = ownInput(bike);
      return { solverPayload, patchablePoints, basis: ctx.basis(), ...(handed ? { reference: handed } : {}) };
    },

    evaluate_chip_batch: async ({ bike, candidates, geometry, reference }: ToolInputs['evaluate_chip_batch']) => {
      const handed = reference && resolve(reference);
      ownInput(bike);
      const fields = geometry ?? [];
      const previews = candidates.map((ops, i) => {
        try {
          return knownBike(ctx.bikes().previewChip(bike, { ops: ops as EditOperation[], fields }), bike);
        } catch (err) {
          if (err instanceof AgentRefusal && err.code !== 'unknown-bike') {
            throw new AgentRefusal(err.code, `Candidate ${i}: ${err.message}`);
          }
          throw err;
        }
      });
      return {
        basis: ctx.basis(),
        candidates: previews.map((p) => ({ ops: p.ops, solverPayload: p.solverPayload, geometry: p.geometry })),
        ...(handed ? { reference: handed } : {}),
      };
    },

    sensitivity: async ({ bike, ops, coordinates, deltaMm }: ToolInputs['sensitivity']) => {
      const base = (ops ?? []) as EditOperation[];
      const moved = knownBike(ctx.bikes().previewPoints(bike, base), bike);
      const pointOf = (point: number): PointEntry => {
        const entry = moved.points.find((p) => p.point === point);
        if (!entry) throw new Error(`The bike's points have no point ${point}`);
        return entry;
      };
      const payloadAt = (point: number, axis: 'x' | 'y', value: number) =>
        knownBike(ctx.bikes().preview(bike, [...base, { op: 'setPoint', point, axis, value } as EditOperation]), bike)
          .solverPayload;
      const previewed = coordinates.flatMap(({ point, axis }) => {
        const entry = pointOf(point);
        if (entry.role === 'free') return [];
        if (entry.role === 'placed') throw refused(placedPointMessage(point));
        const at = entry[axis];
        return [{ point, axis, plus: payloadAt(point, axis, at + deltaMm), minus: payloadAt(point, axis, at - deltaMm) }];
      });
      return { solverPayload: moved.solverPayload, patchablePoints: moved.patchablePoints, basis: ctx.basis(), previewed };
    },

    fit: async ({ bike, reference, free, limits, variants }: ToolInputs['fit']) => {
      const copy = knownBike(ctx.bikes().viewed(bike), bike).bike;
      const chip = copy.solverInfo.selectedChip;
      if (chip !== 0) throw refused(chipSelectedForFitMessage(chip));
      const handed = resolve(reference);
      const { solverPayload } = ownInput(bike);
      const read = knownBike(ctx.bikes().read(bike, { sections: ['points', 'links'], allSizes: false }), bike) as {
        points: PointEntry[];
        links: { link: number; pivots: { point: number }[]; carries: { point: number }[] }[];
      };
      const pairs = knownBike(ctx.bikes().fixedLengthPairs(bike), bike);
      const studies = variants
        ? variants.map((v) => ({ free: v.free ?? free, limits: v.limits ?? limits }))
        : [{ free, limits }];

      const collected = new Set<number>();
      for (const study of studies) {
        for (const p of study.free as FreePoint[]) {
          const entry = read.points.find((e) => e.point === p.point);
          if (entry?.role === 'placed') throw refused(placedPointMessage(p.point));
          const pair = pairs.find((f) => f.pin === p.point || f.free === p.point);
          if (pair && pair.kind !== 'shock') throw refused(heldPointMessage(p.point));
          if (pair && !(hasWidth(p.x) && hasWidth(p.y))) throw refused(shockEyeMessage(p.point));
          for (const link of entry?.links ?? []) collected.add(link);
        }
        for (const limit of (study.limits as Limits | undefined)?.linkSpans ?? []) {
          if (!read.links.some((l) => l.link === limit.link)) throw refused(noLinkToLimitMessage(limit.link));
          collected.add(limit.link);
        }
      }
      const links = read.links
        .filter((l) => collected.has(l.link))
        .map((l) => ({ link: l.link, points: [...new Set([...l.pivots, ...l.carries].map((p) => p.point))] }));
      return {
        solverPayload,
        basis: ctx.basis(),
        reference: handed,
        links,
        ...(rearAxleDiffersBySize(copy) ? { rearAxleDiffersBySize: true } : {}),
      };
    },
  };
  return Object.entries(handlers) as [string, ToolHandler][];
}

const hasWidth = (box: Box | undefined) => box !== undefined && box.max > box.min;

/** Whether the rear axle sits at a different place from the BB on some size (BB offset minus rear centre). */
export function rearAxleDiffersBySize(bike: Pick<BikeDefinition, 'geometry'>): boolean {
  const offsets = (bike.geometry.bbOffset ?? []) as (number | null)[];
  const rear = (bike.geometry.rc ?? []) as (number | null)[];
  const diffs: number[] = [];
  for (let size = 0; size < Math.min(offsets.length, rear.length); size++) {
    const a = offsets[size];
    const b = rear[size];
    if (typeof a === 'number' && typeof b === 'number' && Number.isFinite(a) && Number.isFinite(b)) diffs.push(a - b);
  }
  return diffs.length > 0 && Math.max(...diffs) - Math.min(...diffs) > REAR_AXLE_SPREAD_MM;
}
