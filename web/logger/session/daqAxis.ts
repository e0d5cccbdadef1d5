// `DaqAxis`: whether charts run against time or distance travelled. Distance
// needs the primary run's axis table; without it charts use time.
import { computed, ref } from 'vue';
import { lookupIncreasing, type LookupOptions } from './axisLookup';
import type { AxisTable } from './recordingSession';

export type AxisKind = 'time' | 'distance';

export function daqAxisSetup(primaryTable: () => AxisTable | null) {
  const requested = ref<AxisKind>('time');
  const available = computed(() => primaryTable() !== null);
  const effective = computed<AxisKind>(() => (requested.value === 'distance' && available.value ? 'distance' : 'time'));

  /** Seconds to the chart's x: metres on the distance axis, else unchanged. */
  function toAxis(seconds: number): number {
    const table = primaryTable();
    return effective.value === 'distance' && table ? lookupIncreasing(table.seconds, table.metres, seconds) : seconds;
  }

  /** The chart's x back to seconds. */
  function toSeconds(x: number, options: LookupOptions = {}): number {
    const table = primaryTable();
    return effective.value === 'distance' && table ? lookupIncreasing(table.metres, table.seconds, x, options) : x;
  }

  function setRequested(axis: AxisKind): void {
    requested.value = axis;
  }

  return { requested: computed(() => requested.value), available, effective, toAxis, toSeconds, setRequested };
}
