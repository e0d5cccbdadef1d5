// Typed errors of the solver facade and the records they carry.
import { z } from 'zod';

/** Attachments the solver runs as the frame, in report order. */
export const FRAME_FALLBACK_NAMES = [
  'shock1',
  'shock2',
  'idler',
  'brake',
  'daq1',
  'daq2',
  'lowerIdler',
  'link4',
  'link5',
] as const;
export type FrameFallback = (typeof FRAME_FALLBACK_NAMES)[number];

const stateIndex = z.number().int().nonnegative();

export const sprocketClearanceSchema = z.object({
  issue: z.enum(['idlersOverlap', 'idlerOverlapsChainring']),
  /** Inclusive state ranges; null when judged at a single pose. */
  rows: z.array(z.tuple([stateIndex, stateIndex])).nullable(),
});
export type SprocketClearance = z.output<typeof sprocketClearanceSchema>;

/** Keeps only the known fallback names of an engine list. */
export function filterFallbacks(list: unknown): FrameFallback[] {
  if (!Array.isArray(list)) return [];
  return list.filter((n): n is FrameFallback => (FRAME_FALLBACK_NAMES as readonly unknown[]).includes(n));
}

/** Keeps only the records of an engine list that are sprocket clearances. */
export function filterClearance(list: unknown): SprocketClearance[] {
  if (!Array.isArray(list)) return [];
  const out: SprocketClearance[] = [];
  for (const item of list) {
    const r = sprocketClearanceSchema.safeParse(item);
    if (r.success) out.push(r.data);
  }
  return out;
}

export class InvalidChipConfigError extends Error {
  override readonly name = 'InvalidChipConfigError';
  readonly invalidAttachments: FrameFallback[];
  readonly sprocketClearance: SprocketClearance[];

  constructor(invalidAttachments: unknown = [], sprocketClearance: unknown = []) {
    super('invalid flip chip config');
    this.invalidAttachments = filterFallbacks(invalidAttachments);
    this.sprocketClearance = filterClearance(sprocketClearance);
  }
}

export class InvalidParamsError extends Error {
  override readonly name = 'InvalidParamsError';
  readonly params: string[];
  readonly invalidAttachments: FrameFallback[];
  readonly sprocketClearance: SprocketClearance[];

  constructor(params: unknown = [], invalidAttachments: unknown = [], sprocketClearance: unknown = []) {
    super('invalid parameters');
    this.params = Array.isArray(params) ? params.filter((p): p is string => typeof p === 'string') : [];
    this.invalidAttachments = filterFallbacks(invalidAttachments);
    this.sprocketClearance = filterClearance(sprocketClearance);
  }
}

export class UnsolvableLinkageError extends Error {
  override readonly name = 'UnsolvableLinkageError';
  readonly invalidAttachments: FrameFallback[];
  readonly sprocketClearance: SprocketClearance[];

  constructor(invalidAttachments: unknown = [], sprocketClearance: unknown = []) {
    super('Unable to solve linkage');
    this.invalidAttachments = filterFallbacks(invalidAttachments);
    this.sprocketClearance = filterClearance(sprocketClearance);
  }
}

export class SolverUnavailableError extends Error {
  override readonly name: string = 'SolverUnavailableError';
}

/** A facade call made before the engine has started. */
export class EngineNotReadyError extends SolverUnavailableError {
  override readonly name: string = 'EngineNotReadyError';

  constructor(message = 'The solver engine has not started yet.') {
    super(message);
  }
}
