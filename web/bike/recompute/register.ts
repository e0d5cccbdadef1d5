// Registration of a bike's recompute steps on its history, in their fixed order.
import type { BikeDefinition } from '../schema/bike';
import type { Mutator } from '../history/mutator';
import { STEP_TRIGGERS, type RecomputeSteps } from './steps';

/**
 * Registers the geometry steps and then, when given, the solve step on a
 * bike's history; each runs once at registration, in that order.
 */
export function registerRecomputeSteps(
  mutator: Mutator<BikeDefinition>,
  steps: RecomputeSteps,
  solveStep?: (bike: BikeDefinition) => void,
): void {
  const bike = mutator.parentData;
  for (const step of steps.steps) mutator.addSideEffect(step.triggers, () => step.effect(bike), step.name);
  if (solveStep) mutator.addSideEffect(STEP_TRIGGERS['solve-bike'], () => solveStep(bike), 'solve-bike');
}
