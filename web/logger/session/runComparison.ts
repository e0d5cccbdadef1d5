// `RunComparison`: the comparison run laid over the primary run. Its clock is
// shifted by an offset in seconds, set by hand or found by GPS (the user
// clicks a moment and the engine finds when the comparison passed the same
// place); on the distance axis the runs are lined up by distance travelled.
import { computed, ref, watch } from 'vue';
import { errorMessage } from '@/shared';
import { isSuperseded, type GpsOffset } from '../client';
import { lookupIncreasing } from './axisLookup';
import type { AxisKind } from './daqAxis';
import { DAQ_FEATURE, type DaqLogger } from './daqSettings';
import type { AxisTable, RecordingSession, StoreView } from './recordingSession';

export const ALIGN_FAILED_TEXT = 'Could not align the runs: ';
export const NO_GPS_MATCH_TEXT =
  'GPS found no match for that moment in the comparison run. Pick another moment, or set the offset by hand.';

type SessionView = Pick<RecordingSession, 'duration' | 'selectRange' | 'axisTable' | 'processReport' | 'status' | 'currentAnalysis'> &
  Pick<RecordingSession, 'setSelectRange'>;

export interface RunComparisonDeps {
  session: () => SessionView;
  compareSession: () => SessionView;
  runs: () => { primaryId: number | null; compareId: number | null; gpsOffsetAt(t: number): Promise<GpsOffset | null> };
  effectiveAxis: () => AxisKind;
  logger: DaqLogger;
}

const metresAt = (table: AxisTable, seconds: number) => lookupIncreasing(table.seconds, table.metres, seconds);
const secondsAt = (table: AxisTable, metres: number, latest = false) =>
  lookupIncreasing(table.metres, table.seconds, metres, { latest });

export function runComparisonSetup(deps: RunComparisonDeps) {
  const { logger } = deps;
  const offsetS = ref(0);
  const anchorT = ref<number | null>(null);
  const picking = ref(false);
  /** Grows with every change of the primary or comparison run; alignment answers are checked against it. */
  let pairGeneration = 0;

  watch(
    () => [deps.runs().primaryId, deps.runs().compareId],
    () => {
      pairGeneration++;
      offsetS.value = 0;
      anchorT.value = null;
      picking.value = false;
    },
    { flush: 'sync' },
  );

  const active = computed(() => {
    const c = deps.compareSession();
    return c.processReport !== null && c.status !== 'error';
  });
  const canAlign = computed(() => active.value && deps.session().axisTable !== null && deps.compareSession().axisTable !== null);
  watch(
    canAlign,
    (can) => {
      if (!can) picking.value = false;
    },
    { flush: 'sync' },
  );

  /** Primary distance minus comparison distance at the anchor; null without both axis tables or an overlap. */
  const distanceShift = computed<number | null>(() => {
    const primary = deps.session();
    const comparison = deps.compareSession();
    const p = primary.axisTable;
    const c = comparison.axisTable;
    if (!p || !c) return null;
    const offset = offsetS.value;
    const lo = Math.max(0, -offset);
    const hi = Math.min(primary.duration, comparison.duration - offset);
    if (lo > hi) return null;
    const anchor = Math.min(Math.max(anchorT.value ?? 0, lo), hi);
    return metresAt(p, anchor) - metresAt(c, anchor + offset);
  });

  /** The primary's selected range in comparison time, inside the comparison recording. */
  const range = computed<[number, number] | null>(() => {
    if (!active.value) return null;
    const primary = deps.session();
    const comparison = deps.compareSession();
    const [a, b] = primary.selectRange;
    const shift = distanceShift.value;
    const p = primary.axisTable;
    const c = comparison.axisTable;
    let from: number;
    let to: number;
    if (deps.effectiveAxis() === 'distance' && shift !== null && p && c) {
      from = secondsAt(c, metresAt(p, a) - shift);
      to = secondsAt(c, metresAt(p, b) - shift, true);
    } else {
      from = a + offsetS.value;
      to = b + offsetS.value;
    }
    const lo = Math.max(from, 0);
    const hi = Math.min(to, comparison.duration);
    return lo < hi ? [lo, hi] : null;
  });

  // The comparison's analysis follows the primary's selection.
  watch(range, (r) => {
    if (r) deps.compareSession().setSelectRange(r);
  });

  const analysis = computed(() => {
    const r = range.value;
    const comparison = deps.compareSession();
    if (!r || deps.session().currentAnalysis === null) return null;
    const [a, b] = comparison.selectRange;
    return a === r[0] && b === r[1] ? comparison.currentAnalysis : null;
  });

  /** Sets the offset, clamped into [−primary duration, comparison duration]; false for a value that is not finite. */
  function setOffset(seconds: number): boolean {
    if (!Number.isFinite(seconds)) return false;
    const clamped = Math.min(Math.max(seconds, -deps.session().duration), deps.compareSession().duration);
    offsetS.value = clamped === 0 ? 0 : clamped;
    return true;
  }

  function setPicking(on: boolean): void {
    picking.value = on && canAlign.value;
  }

  /** Finds the offset by GPS at primary time t. */
  async function alignAt(t: number): Promise<void> {
    picking.value = false;
    const runs = deps.runs();
    if (runs.primaryId === null || runs.compareId === null) return;
    const asked = pairGeneration;
    let found: GpsOffset | null;
    try {
      found = await runs.gpsOffsetAt(t);
    } catch (error) {
      if (asked !== pairGeneration || isSuperseded(error)) return;
      const text = ALIGN_FAILED_TEXT + errorMessage(error);
      logger.toast(text, 'error');
      logger.emit(error, 'error', { feature: DAQ_FEATURE, additionalData: { message: text } });
      return;
    }
    if (asked !== pairGeneration) return;
    if (found === null) {
      logger.toast(NO_GPS_MATCH_TEXT, 'info');
      return;
    }
    if (setOffset(found.offsetS)) anchorT.value = t;
  }

  /** A click on a chart at primary time t while waiting for one. */
  function pick(t: number): void {
    if (picking.value && Number.isFinite(t)) void alignAt(t);
  }

  /** Comparison x values on the primary's axis; on the distance axis without a shift, none. */
  function toSharedX(xs: ArrayLike<number>, axis: AxisKind): Float64Array {
    if (axis === 'distance') {
      const shift = distanceShift.value;
      return shift === null ? new Float64Array(0) : Float64Array.from(xs, (x) => x + shift);
    }
    const offset = offsetS.value;
    return Float64Array.from(xs, (x) => x - offset);
  }

  return {
    active,
    range,
    analysis,
    offsetS: computed(() => offsetS.value),
    anchorT: computed(() => anchorT.value),
    picking: computed(() => picking.value),
    canAlign,
    distanceShift,
    setPicking,
    pick,
    setOffset,
    alignAt,
    toSharedX,
  };
}

export type RunComparison = StoreView<ReturnType<typeof runComparisonSetup>> & { readonly session: RecordingSession };
