// Dropper seatpost models: hardware the seatpost drawing uses and the post
// lengths behind the fit warnings.
import data from './data/droppers.json';
import { roundTo } from '../numeric/numbers';

export interface DropperStation {
  at: number;
  height: number;
}

export interface DropperController {
  forward: number;
  rear: number;
  stations: DropperStation[];
  drop: number;
}

export interface DropperHardware {
  collar: number;
  head: number;
  controller: DropperController | null;
  below: { kind: 'actuator' | 'cap'; length: number } | null;
}

export interface DropperPostRow {
  travel: number;
  /** Seatpost diameter (as text, e.g. "31.6") → body length; an absent diameter has no such post. */
  body: Record<string, number>;
  /** Minimum insertion, one value for every diameter or one per diameter. */
  minInsertion: number | Record<string, number>;
}

export interface DropperModel {
  id: string;
  label: string;
  shortLabel: string;
  hardware: DropperHardware;
  hardwareByDiameter?: Record<string, Partial<DropperHardware>>;
  adjust: { max: number; step: number } | null;
  posts: DropperPostRow[];
}

export interface DropperTravelOption {
  base: number;
  travel: number;
  label: string;
}

export const DROPPER_MODELS: readonly DropperModel[] = data.models as DropperModel[];
export const DROPPER_MODEL_IDS: readonly string[] = DROPPER_MODELS.map((m) => m.id);

/** The hardware drawn when a bike names no dropper model. */
export function genericDropperHardware(): DropperHardware {
  return structuredClone(data.genericHardware as DropperHardware);
}

export function isDropperModelId(id: unknown): id is string {
  return typeof id === 'string' && DROPPER_MODEL_IDS.includes(id);
}

function diameterKey(diameter: number): string {
  return String(roundTo(diameter, 1));
}

function modelOf(id: string): DropperModel {
  const model = DROPPER_MODELS.find((m) => m.id === id);
  if (!model) throw new Error(`No dropper preset for ${id}`);
  return model;
}

/** The model's hardware with that diameter's overrides, or the generic hardware without a model. */
export function dropperHardware(model: string | null | undefined, diameter: number): DropperHardware {
  if (model === null || model === undefined) return genericDropperHardware();
  const m = modelOf(model);
  const override = m.hardwareByDiameter?.[diameterKey(diameter)];
  return structuredClone({ ...m.hardware, ...override });
}

/** The posts with a body at that diameter, shortest travel first. */
export function dropperPosts(model: string, diameter: number): DropperPostRow[] {
  const key = diameterKey(diameter);
  return modelOf(model)
    .posts.filter((p) => p.body[key] !== undefined)
    .sort((a, b) => a.travel - b.travel);
}

/**
 * Full travels and, where the model can be shortened, every reduced travel;
 * longest travel first, then shortest base.
 */
export function dropperTravelOptions(model: string, diameter: number): DropperTravelOption[] {
  const m = modelOf(model);
  const options: DropperTravelOption[] = [];
  for (const post of dropperPosts(model, diameter)) {
    options.push({ base: post.travel, travel: post.travel, label: String(post.travel) });
    if (m.adjust && m.adjust.step > 0) {
      const count = Math.floor(m.adjust.max / m.adjust.step);
      for (let k = 1; k <= count; k++) {
        const travel = roundTo(post.travel - k * m.adjust.step, 6);
        if (travel <= 0) break;
        options.push({ base: post.travel, travel, label: `${travel} (${post.travel})` });
      }
    }
  }
  return options.sort((a, b) => b.travel - a.travel || a.base - b.base);
}

/** The post behind a travel option: its body length as insertion, or null when the option or body does not exist. */
export function dropperPost(args: {
  model: string;
  base: number;
  travel: number;
  diameter: number;
}): { insertion: number; travel: number; postTravel: number } | null {
  const option = dropperTravelOptions(args.model, args.diameter).find(
    (o) => o.base === args.base && o.travel === args.travel,
  );
  if (!option) return null;
  const post = dropperPosts(args.model, args.diameter).find((p) => p.travel === args.base);
  const insertion = post?.body[diameterKey(args.diameter)];
  if (insertion === undefined) return null;
  return { insertion, travel: args.travel, postTravel: args.base };
}

/** The post travel nearest to `travel` (a tie goes to the longer post), or null without posts. */
export function nearestDropperTravel(args: { model: string; diameter: number; travel: number }): number | null {
  let best: number | null = null;
  for (const post of dropperPosts(args.model, args.diameter)) {
    if (
      best === null ||
      Math.abs(post.travel - args.travel) < Math.abs(best - args.travel) ||
      (Math.abs(post.travel - args.travel) === Math.abs(best - args.travel) && post.travel > best)
    ) {
      best = post.travel;
    }
  }
  return best;
}

/** The post's minimum insertion at that diameter, or null. */
export function dropperMinInsertion(args: { model: string; postTravel: number; diameter: number }): number | null {
  const key = diameterKey(args.diameter);
  const post = modelOf(args.model).posts.find((p) => p.travel === args.postTravel && p.body[key] !== undefined);
  if (!post) return null;
  const min = typeof post.minInsertion === 'number' ? post.minInsertion : post.minInsertion[key];
  return min ?? null;
}

/** How much more of the post must go into the frame, in 0.1 mm, or null when it is inserted far enough. */
export function insertionShortfall(args: {
  model: string;
  insertion: number;
  postTravel: number;
  exposed: number;
  diameter: number;
}): number | null {
  const min = dropperMinInsertion(args);
  if (min === null) return null;
  const shortfall = Math.round((min - (args.insertion - args.exposed)) * 10) / 10;
  return shortfall > 0 ? shortfall : null;
}
