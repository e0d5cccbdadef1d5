// The charts' font follows the desktop zoom: 12 px at 100 %, scaled by the
// zoom percentage and rounded. Every mounted chart redraws when it changes.
import { ref, readonly } from 'vue';

export const CHART_FONT_PX = 12;

const zoom = ref(100);

/** The zoom the charts' font follows (read-only). */
export const chartFontZoom = readonly(zoom);

/** Sets the zoom percentage the charts' font follows (the desktop zoom's chart font scaler). */
export function scaleChartFont(percent: number): void {
  if (Number.isFinite(percent) && percent > 0) zoom.value = percent;
}

export function chartFontSize(percent: number = zoom.value): number {
  return Math.round((CHART_FONT_PX * percent) / 100);
}
