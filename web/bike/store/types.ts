// The records of the open-bike store, and the plain reads its modules share.
import { toRaw } from 'vue';
import { deepCopy } from '@/shared';
import type { BikeDefinition } from '../schema/bike';
import type { Mutator } from '../history/mutator';
import type { FrameFallback, SprocketClearance } from '../solver';
import type { BikeResult } from '../spring';
import type { BikeDisplay } from './display';

/** One open bike; observable, so every view that reads it updates when it changes. */
export interface OpenBike {
  /** Written only through its mutator and the recompute steps. */
  bike: BikeDefinition;
  result: BikeResult;
  display: BikeDisplay;
  mutator: Mutator<BikeDefinition>;
  invalidParams: string[];
  solveFailed: boolean;
  failedFallbacks: FrameFallback[];
  failedSprocketClearance: SprocketClearance[];
}

export interface BikeDataState {
  /** Display uids in tab order. */
  order: string[];
  bikes: Map<string, OpenBike>;
  selectedUid: string | null;
}

/** The bike of an open record without its reactive wrapping. */
export const rawBike = (rec: OpenBike): BikeDefinition => toRaw(rec.bike);

export const isIndex = (i: unknown, length: number): i is number =>
  Number.isInteger(i) && (i as number) >= 0 && (i as number) < length;

/** A value the bike may own: objects are copied so that the caller's later edits never reach it. */
export function ownedCopy<T>(value: T): T {
  return value !== null && typeof value === 'object' ? deepCopy(toRaw(value)) : value;
}
