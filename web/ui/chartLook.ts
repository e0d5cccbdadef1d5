// The charts' look shared by the kinematic and the data-logger charts: the
// grid and text colours of each theme, and the font, which follows the
// desktop zoom: 12 px at 100 %, scaled by the zoom percentage and rounded.
// Every mounted chart redraws when it changes.
import { ref, readonly } from 'vue';

export const CHART_COLORS = {
  light: { grid: '#E2E4EB', text: '#2C3E50' },
  dark: { grid: '#4d4050', text: '#c5bfbf' },
} as const;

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
