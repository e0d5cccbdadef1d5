// The solver's fixture bikes as the workbench opens them.
import { readStoredBike } from '@/bike/stored';
import type { BikeDefinition } from '@/bike/schema';

const files = import.meta.glob('../../../pivrax/tests/fixtures/bikes/*.json', { eager: true, import: 'default' }) as Record<string, unknown>;

/** Fixture name (file name) to its document. */
export const FIXTURES: Readonly<Record<string, unknown>> = Object.fromEntries(
  Object.entries(files).map(([path, doc]) => [path.slice(path.lastIndexOf('/') + 1), doc]),
);

/** The workbench's fixtures: the ones that open as bikes. */
export const WORKBENCH_BIKES = ['six-bar-bench.json', 'six-bar.json', 'four-bar.json', 'four-bar-chip-low.json', 'slider-wheel-on-link3.json', 'six-bar-fallbacks.json'];

export function fixtureBike(name: string): BikeDefinition {
  const doc = structuredClone(FIXTURES[name]) as Record<string, unknown> | undefined;
  if (!doc) throw new Error(`No fixture bike ${name}`);
  // The solver's fixtures carry the resolved derailleur; the page stores its id.
  const drivetrain = doc.drivetrainInfo as Record<string, unknown> | undefined;
  const derailleur = drivetrain?.derailleur as { presetId?: string } | undefined;
  if (drivetrain && derailleur && typeof derailleur === 'object') drivetrain.derailleur = derailleur.presetId;
  return readStoredBike(doc);
}
