// One field of the tabs: the text shows the stored value; a submitted text
// is read by the field's rule and stored when it differs. An unparsable
// entry stores nothing, and the kit's input then shows the stored value
// again, as it does when the store rounded or clamped the entry.
import { computed, type ComputedRef } from 'vue';
import { deepEqual } from '@/shared';
import type { FieldRead } from './fieldRules';

export interface BikeField {
  text: ComputedRef<string>;
  submit(typed: string): boolean;
}

export function useBikeField<T>(
  get: () => T | undefined,
  set: (value: T) => void,
  read: FieldRead<T>,
  format: (value: T) => string = (v) => String(v),
): BikeField {
  const text = computed(() => {
    const v = get();
    return v === undefined ? '' : format(v);
  });
  function submit(typed: string): boolean {
    const parsed = read(typed);
    if (!parsed.ok) return false;
    if (!deepEqual(parsed.value, get())) set(parsed.value);
    return true;
  }
  return { text, submit };
}
