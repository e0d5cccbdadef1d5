// A place in the leverage picker that another part of the workspace fills.
import type { Component } from 'vue';

export interface RearLeverageParts {
  /** Under the leverage previews: the warning that the recording ran past the end of the curve; no props. */
  leverageNotice: Component | null;
}

export const REAR_LEVERAGE_PARTS: RearLeverageParts = { leverageNotice: null };
