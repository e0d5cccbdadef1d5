// The selected bike as the bike reader gives it, read again field by field:
// a change reads only the top-level fields it touched, the others keep their
// objects (and the bike keeps its identity when nothing changed), so that a
// point drag costs no whole read of the bike and users of the bike can tell
// by identity what changed. The reader's rules across fields (the selected
// size and the outline sizes follow the number of sizes) are left to a whole
// read, which runs whenever one of the fields they look at changes, and so do
// refusals: a bike the reader refuses is given as it stands.
import { computed, type ComputedRef } from 'vue';
import { deepCopy } from '@/shared';
import { bikeDefinitionFields, createDefaultBike, readBikeQuietly, type BikeDefinition } from '../schema/bike';

type FieldKey = keyof typeof bikeDefinitionFields;

const FIELD_KEYS = Object.keys(bikeDefinitionFields) as FieldKey[];

/** Fields the whole read relates to the number of sizes (the geometry's rows). */
const SIZE_BOUND: readonly FieldKey[] = ['selectedSize', 'outline', 'geometry'];

/** Fields whose value in a whole read depends on other fields. */
const RULED: readonly FieldKey[] = ['selectedSize', 'outline'];

interface FieldRead {
  ok: boolean;
  value: unknown;
}

interface LastRead {
  bike: BikeDefinition;
  reads: (FieldRead | null)[];
  sizes: number;
  output: BikeDefinition;
}

const sizeCount = (read: FieldRead | null): number => {
  const geometry = read?.value as { reach?: unknown[] } | undefined;
  return Array.isArray(geometry?.reach) ? geometry.reach.length : -1;
};

/**
 * The reader's answer for the bike `selected` gives (reactive), or the default
 * bike when there is none.
 */
export function useActiveBike(selected: () => { readonly bike: BikeDefinition } | undefined): ComputedRef<BikeDefinition> {
  const fieldReads = FIELD_KEYS.map((key) =>
    computed<FieldRead | null>((previous) => {
      const rec = selected();
      if (!rec) return null;
      const r = bikeDefinitionFields[key].safeParse((rec.bike as unknown as Record<string, unknown>)[key]);
      if (!r.success) return { ok: false, value: undefined };
      // A flag set and cleared again (the solve lock) reads as no change.
      const same = previous?.ok && (r.data === null || typeof r.data !== 'object') && Object.is(previous.value, r.data);
      return same ? previous : { ok: true, value: r.data };
    }),
  );
  const geometryIndex = FIELD_KEYS.indexOf('geometry');
  let last: LastRead | null = null;

  return computed<BikeDefinition>(() => {
    const rec = selected();
    if (!rec) {
      last = null;
      return createDefaultBike();
    }
    const reads = fieldReads.map((r) => r.value);
    // A refused field refuses the bike: the reader's own answer (and its fallback) decides.
    if (reads.some((r) => !r?.ok)) {
      last = null;
      return readBikeQuietly(rec.bike) ?? deepCopy(rec.bike);
    }
    const sizes = sizeCount(reads[geometryIndex]!);
    const prev = last;
    const incremental =
      prev !== null &&
      prev.bike === rec.bike &&
      prev.sizes === sizes &&
      SIZE_BOUND.every((key) => key === 'geometry' || reads[FIELD_KEYS.indexOf(key)] === prev.reads[FIELD_KEYS.indexOf(key)]);
    if (!incremental) {
      const output = readBikeQuietly(rec.bike);
      if (!output) {
        last = null;
        return deepCopy(rec.bike);
      }
      // Fields the whole read gives as they were read before keep their objects.
      if (prev && prev.bike === rec.bike) {
        const kept = output as unknown as Record<string, unknown>;
        const before = prev.output as unknown as Record<string, unknown>;
        FIELD_KEYS.forEach((key, i) => {
          if (!RULED.includes(key) && reads[i] === prev.reads[i] && key in kept) kept[key] = before[key];
        });
      }
      last = { bike: rec.bike, reads, sizes, output };
      return output;
    }
    if (reads.every((r, i) => r === prev.reads[i])) return prev.output;
    const before = prev.output as unknown as Record<string, unknown>;
    const output: Record<string, unknown> = {};
    FIELD_KEYS.forEach((key, i) => {
      const value = reads[i] === prev.reads[i] ? before[key] : reads[i]!.value;
      if (value !== undefined) output[key] = value;
    });
    last = { bike: rec.bike, reads, sizes, output: output as unknown as BikeDefinition };
    return last.output;
  });
}
