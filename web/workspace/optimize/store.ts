// The optimisation set-up as a Pinia setup store kept in browser storage
// under "tarvo:optimizeSettings"; every change is written back at once.
import { defineStore } from 'pinia';
import { computed, reactive, watch } from 'vue';
import { persistentStorage, type StorageAccess } from '@/shared';
import type { ChartTargetEntries } from '@/workspace/charts/layers';
import { chartKeyOf } from '@/workspace/charts/menu';
import {
  BOUND_KEYS,
  OPTIMIZE_SETTINGS_KEY,
  TARGET_KEYS,
  calculateWeightPercents,
  defaultSettings,
  readSettings,
  setTargetEnd,
  setTargetUsed,
  setTravelTarget,
  targetEnd,
  targetResult,
  type Bound,
  type BoundKey,
  type OptimizeSettings,
  type Target,
  type TargetKey,
} from './settings';

export function optimizeSettingsSetup(storage: StorageAccess = persistentStorage) {
  const state = reactive<OptimizeSettings>(readSettings(storage.read(OPTIMIZE_SETTINGS_KEY)));
  calculateWeightPercents(state);
  watch(
    () => JSON.stringify(state),
    (text) => void storage.write(OPTIMIZE_SETTINGS_KEY, text),
    { flush: 'sync' },
  );

  const optimizeEnabled = computed(() => state.targets.leverage.used);
  const result = computed(() => (optimizeEnabled.value ? targetResult(state) : null));
  /** What the kinematic chart's context menu shows and sets of the targets. */
  const chartEntries: ChartTargetEntries = {
    isUsed: (key) => state.targets[key].used,
    endValue: (key, end) => targetEnd(state, key, end),
    setEndValue: (key, end, value) => setTargetEnd(state, key, end, value),
    travelTarget: () => state.travelTarget,
    setTravelTarget: (mm) => setTravelTarget(state, mm),
  };

  return {
    state,
    optimizeEnabled,
    result,
    chartEntries,
    resetState() {
      Object.assign(state, defaultSettings());
    },
    getPoints: (key: TargetKey) => state.targets[key].points,
    setPoints(key: TargetKey, points: [number, number][]) {
      state.targets[key].points = points;
    },
    setPoint(key: TargetKey, i: number, point: [number, number]) {
      const pts = [...state.targets[key].points];
      pts[i] = point;
      state.targets[key].points = pts;
    },
    /** Chart y keys of the used targets. */
    getKeys: () => TARGET_KEYS.filter((k) => state.targets[k].used).map(chartKeyOf),
    setItem<K extends 'travelTarget' | 'solverAccuracy' | 'shockPin'>(key: K, value: OptimizeSettings[K]) {
      if (key === 'travelTarget') setTravelTarget(state, value as number);
      else state[key] = value;
    },
    setTargetProp<K extends keyof Target>(key: TargetKey, prop: K, value: Target[K]) {
      if (prop === 'used') setTargetUsed(state, key, value as boolean);
      else {
        state.targets[key][prop] = value;
        if (prop === 'weight') calculateWeightPercents(state);
      }
    },
    setBoundary<K extends keyof Bound>(key: BoundKey, prop: K, value: Bound[K]) {
      if (BOUND_KEYS.includes(key)) state.bounds[key][prop] = value;
    },
    calculateWeightPercents: () => calculateWeightPercents(state),
  };
}

export const useOptimizeSettings = defineStore('optimizeSettings', () => optimizeSettingsSetup());
