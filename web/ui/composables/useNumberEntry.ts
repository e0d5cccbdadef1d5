import { computed } from 'vue';
import { formatNumberEntry, parseNumberEntry, type NumberRule } from '../support/numberEntry';

/**
 * Binds a text field to a stored number: a submitted text is parsed with the
 * rule and stored; the field always shows the stored value, so an unparsable
 * entry goes back and a clamped or rounded one shows as stored.
 */
export function useNumberEntry(get: () => number | null | undefined, set: (value: number) => void, rule: NumberRule = {}) {
  const text = computed(() => formatNumberEntry(get()));
  function submit(typed: string): boolean {
    const parsed = parseNumberEntry(typed, rule);
    if (!parsed.ok) return false;
    if (parsed.value !== get()) set(parsed.value);
    return true;
  }
  return { text, submit };
}
