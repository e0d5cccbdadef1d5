// The records of the open-bike store.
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
