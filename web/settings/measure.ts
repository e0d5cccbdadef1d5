// The page's one measure state, shared by the canvas and the measure menu:
// start, end, pointer and snap point in the displayed frame, and the
// distance read-out.
import { inject, reactive, type InjectionKey } from 'vue';
import type { Vec } from '@/bike/shapes';

export interface MeasureState {
  start: Vec | null;
  end: Vec | null;
  mousePos: Vec | null;
  snapPoint: Vec | null;
  isActive: boolean;
}

export interface MeasureReadout {
  distance: string;
  dx: string;
  dy: string;
}

export const EMPTY_READOUT = ' - mm';

export function measureReadout(m: Pick<MeasureState, 'start' | 'end' | 'mousePos'>): MeasureReadout {
  if (!m.start) return { distance: EMPTY_READOUT, dx: EMPTY_READOUT, dy: EMPTY_READOUT };
  const to = m.end ?? m.mousePos ?? m.start;
  const dx = to[0] - m.start[0];
  const dy = to[1] - m.start[1];
  const mm = (v: number) => `${v.toFixed(1)} mm`;
  return { distance: mm(Math.hypot(dx, dy)), dx: mm(dx), dy: mm(dy) };
}

/** A click in measure mode: the start, then the end, then a fresh start. */
export function measureClick(m: MeasureState, at: Vec): void {
  const p: Vec = m.snapPoint ? [m.snapPoint[0], m.snapPoint[1]] : [at[0], at[1]];
  if (!m.start) m.start = p;
  else if (!m.end) m.end = p;
  else {
    m.start = p;
    m.end = null;
  }
}

export function clearMeasure(m: MeasureState): void {
  m.start = null;
  m.end = null;
  m.mousePos = null;
  m.snapPoint = null;
}

export function setMeasureActive(m: MeasureState, active: boolean): void {
  if (!active) clearMeasure(m);
  m.isActive = active;
}

export function createMeasureState(): MeasureState {
  return reactive({ start: null, end: null, mousePos: null, snapPoint: null, isActive: false }) as MeasureState;
}

export const MEASURE_STATE_KEY: InjectionKey<MeasureState> = Symbol('measure-state');

let pageMeasure: MeasureState | null = null;

/** The page's measure state: the one provided, else one kept for the whole page. */
export function useMeasureState(): MeasureState {
  const provided = inject(MEASURE_STATE_KEY, null);
  if (provided) return provided;
  pageMeasure ??= createMeasureState();
  return pageMeasure;
}
