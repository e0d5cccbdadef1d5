// The solves and results of the open bikes: the solve step each bike's
// history runs after a change, the lock a point gesture puts on the next
// solve, the solves held back while the assistant bridge runs a list of
// operations, and the results (kinematic data, spring, curve basis) with the
// reads that combine them with the last solve's outcome.
import { markRaw, ref, toRaw } from 'vue';
import { deepCopy, deepEqual } from '@/shared';
import {
  currentDrivetrainReport as reportOf,
  currentInvalidAttachments as fallbacksOf,
  currentSprocketClearance as clearanceOf,
  runSolveStep,
  type BikeSolve,
} from '../recompute';
import { withResultValue, type BikeResult, type CurveBasis, type SpringModel, type SpringSettings } from '../spring';
import type { DrivetrainReport } from '../solver/result';
import type { FrameFallback, SolveOutcomeResult, SprocketClearance } from '../solver';
import type { SolveLock } from './gestures';
import type { OpenBike } from './types';

export interface SolvesContext {
  solve: BikeSolve;
  /** The open bike of `uid` (the selected bike when absent), or nothing. */
  record(uid?: string): OpenBike | undefined;
  openRecords(): Iterable<OpenBike>;
}

export function createSolves(ctx: SolvesContext) {
  const curveBasis = ref<CurveBasis>('ground');

  /** The result update: one value set, kinematic data copied and the spring model applied again. */
  function setResult<K extends keyof BikeResult>(rec: OpenBike, key: K, value: BikeResult[K]): void {
    rec.result = markRaw(withResultValue(toRaw(rec.bike), rec.result, key, value, curveBasis.value));
  }

  // A point gesture locks the next solve of its bike, so that a drag solves
  // at most once in 50 ms; the skipped solve lifts the lock.
  const lockedSolves = new WeakSet<OpenBike>();
  const solveLock: SolveLock = {
    lock: (rec) => void lockedSolves.add(rec),
    unlock: (rec) => void lockedSolves.delete(rec),
    isLocked: (rec) => lockedSolves.has(rec),
  };

  /** The solve step of a bike; nothing when a gesture had locked this solve. */
  function solveStepOf(rec: OpenBike, toast: boolean): SolveOutcomeResult | undefined {
    if (lockedSolves.delete(rec)) return undefined;
    return runSolveStep({
      bike: rec.bike,
      solve: ctx.solve,
      holder: rec,
      toast,
      updateResult: (data) => setResult(rec, 'kinematicData', data),
    });
  }

  // Solves held back while the assistant bridge runs a list of operations on
  // a bike: each change still runs the geometry steps, and the solve it would
  // start is only marked as owed until the bridge settles it.
  const heldSolves = new Map<OpenBike, { owed: boolean }>();

  /** The solve step as a bike's history runs it after a change. */
  function solveSideEffect(rec: OpenBike): void {
    const held = heldSolves.get(rec);
    if (held) held.owed = true;
    else solveStepOf(rec, false);
  }

  function holdSolves<T>(rec: OpenBike, fn: () => T): T {
    if (heldSolves.has(rec)) return fn();
    heldSolves.set(rec, { owed: false });
    try {
      return fn();
    } finally {
      heldSolves.delete(rec);
    }
  }

  function settleSolve(rec: OpenBike): void {
    const held = heldSolves.get(rec);
    if (!held?.owed) return;
    held.owed = false;
    solveStepOf(rec, false);
  }

  function triggerBikeSolve(uid?: string): SolveOutcomeResult | undefined {
    const rec = ctx.record(uid);
    return rec ? solveStepOf(rec, true) : undefined;
  }

  const resultsInvalid = (uid?: string) => ctx.record(uid)?.solveFailed;

  const outcomeState = (rec: OpenBike) => ({
    solveFailed: rec.solveFailed,
    kinematicData: rec.result.kinematicData,
    failedFallbacks: rec.failedFallbacks,
    failedSprocketClearance: rec.failedSprocketClearance,
  });

  const drivetrainReportOf = (rec: OpenBike): DrivetrainReport | null => reportOf(outcomeState(rec));

  function currentDrivetrainReport(uid?: string): DrivetrainReport | null | undefined {
    const rec = ctx.record(uid);
    return rec ? drivetrainReportOf(rec) : undefined;
  }

  function currentInvalidAttachments(uid?: string): FrameFallback[] | undefined {
    const rec = ctx.record(uid);
    return rec ? fallbacksOf(outcomeState(rec)) : undefined;
  }

  function currentSprocketClearance(uid?: string): SprocketClearance[] | undefined {
    const rec = ctx.record(uid);
    return rec ? clearanceOf(outcomeState(rec)) : undefined;
  }

  /** Puts a spring (and its settings, when given) on a bike's result, with the spring model applied again. */
  function attachSpring(rec: OpenBike, spring: SpringModel | null, settings?: SpringSettings): void {
    rec.result = markRaw(
      withResultValue(
        toRaw(rec.bike),
        { ...rec.result, springSettings: settings ?? { ...rec.result.springSettings, spacerIdx: 0 } },
        'spring',
        spring,
        curveBasis.value,
      ),
    );
  }

  function putSpring(spring: SpringModel, uid?: string): void {
    const rec = ctx.record(uid);
    if (rec) attachSpring(rec, deepCopy(toRaw(spring)));
  }

  function clearSpring(uid?: string): void {
    const rec = ctx.record(uid);
    if (rec) attachSpring(rec, null);
  }

  function setSpringSetting<K extends keyof SpringSettings>(value: SpringSettings[K], key: K, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec || Object.is(rec.result.springSettings[key], value)) return;
    setResult(rec, 'springSettings', { ...rec.result.springSettings, [key]: value });
  }

  function setResultParameter<K extends keyof BikeResult>(value: BikeResult[K], key: K, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec || deepEqual(rec.result[key], value)) return;
    setResult(rec, key, value);
  }

  function setCurveBasis(basis: CurveBasis): void {
    if (curveBasis.value === basis) return;
    curveBasis.value = basis;
    for (const rec of ctx.openRecords()) setResult(rec, 'kinematicData', rec.result.kinematicData);
  }

  return {
    curveBasis,
    solveLock,
    solveSideEffect,
    holdSolves,
    settleSolve,
    drivetrainReportOf,
    attachSpring,
    triggerBikeSolve,
    resultsInvalid,
    currentDrivetrainReport,
    currentInvalidAttachments,
    currentSprocketClearance,
    putSpring,
    clearSpring,
    setSpringSetting,
    setResultParameter,
    setCurveBasis,
  };
}

export type Solves = ReturnType<typeof createSolves>;
