// Test helpers of the open-bike store: storage in memory, a quiet logger and
// stand-ins for the solver where a test does not need real solves.
import { vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { createRecomputeSteps, type BikeSolve } from '../recompute';
import { UNAVAILABLE_MESSAGE } from '../solver';
import { readStoredBike } from '../stored';
import type { ChipSolution } from '../schema/solverInfo';
import type { BikeDefinition } from '../schema/bike';
import type { StorageAccess } from '@/shared';
import { AgentRefusal } from './agentRefusal';

export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const writes: string[] = [];
  let failing = false;
  const storage: StorageAccess = {
    read: (key) => data.get(key) ?? null,
    write: (key, text) => {
      if (failing) return { ok: false, error: 'QuotaExceededError' };
      writes.push(key);
      data.set(key, text);
      return { ok: true };
    },
    remove: (key) => void data.delete(key),
  };
  return {
    storage,
    data,
    writes,
    fail(on: boolean) {
      failing = on;
    },
  };
}

export function quietLogger() {
  return { emit: vi.fn(), toast: vi.fn(() => 'toast') };
}

/** Steps that ask no solver: no derived geometry and a failed chip solution. */
export const offlineSteps = () =>
  createRecomputeSteps({
    facade: {
      computeGeometry: () => ({}),
      computeLinkage: () => ({ error: true }) as unknown as ChipSolution,
    },
    reporter: { error() {}, debug() {} },
  });

/** A solve that always reports the solver as unavailable. */
export const offlineSolve: BikeSolve = () => ({ ok: false, failure: { kind: 'unavailable', message: UNAVAILABLE_MESSAGE } });

export function fixtureBike(name: string): BikeDefinition {
  const doc = JSON.parse(readFileSync(`pivrax/tests/fixtures/bikes/${name}`, 'utf8')) as Record<string, unknown>;
  // The solver's fixtures carry the resolved derailleur; the page stores its id.
  const drivetrain = doc.drivetrainInfo as Record<string, unknown> | undefined;
  const derailleur = drivetrain?.derailleur as { presetId?: string } | undefined;
  if (drivetrain && derailleur && typeof derailleur === 'object') drivetrain.derailleur = derailleur.presetId;
  return readStoredBike(doc);
}

/** The four-bar fixture made a single pivot: the wheel and both shock ends on the frame or link 1. */
export function singlePivotBike(): BikeDefinition {
  const bike = fixtureBike('four-bar.json');
  Object.assign(bike.solverInfo, {
    linkageType: 0,
    wheelAttachedTo: 1,
    shock2AttachedTo: 1,
    brakeAttachedTo: 0,
    DAQ2AttachedTo: 0,
  });
  return bike;
}

/** The assistant refusal `fn` throws; any other outcome fails the test. */
export function refusalOf(fn: () => unknown): AgentRefusal {
  try {
    fn();
  } catch (err) {
    if (err instanceof AgentRefusal) return err;
    throw err;
  }
  throw new Error('Expected a refusal');
}
