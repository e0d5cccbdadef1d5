// Colours of the dashboard charts in light and dark mode; text and grid come
// from the app's chart style.
import { computed } from 'vue';
import { useViewDataStore } from '@/stores/viewData';
import { CHART_COLORS, chartFontSize } from '@/ui/chartLook';

export interface ChartTheme {
  surface: string;
  muted: string;
  text: string;
  grid: string;
  fontPx: number;
}

export function chartTheme(dark: boolean, fontPx: number): ChartTheme {
  return dark
    ? { surface: '#251f26', muted: 'rgba(197, 191, 191, 0.7)', ...CHART_COLORS.dark, fontPx }
    : { surface: '#ffffff', muted: 'rgba(44, 62, 80, 0.55)', ...CHART_COLORS.light, fontPx };
}

export function useChartTheme() {
  const view = useViewDataStore();
  return computed(() => chartTheme(view.state.isDarkMode === true, chartFontSize()));
}

/** A colour at the given opacity (hex or rgb()). */
export function withOpacity(color: string, alpha: number): string {
  const hex = /^#([0-9a-f]{6})$/i.exec(color);
  if (hex) {
    const n = parseInt(hex[1]!, 16);
    return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
  }
  const rgb = /^rgba?\(([^)]+)\)$/.exec(color);
  if (rgb) {
    const [r, g, b] = rgb[1]!.split(',').map((s) => s.trim());
    return `rgba(${r}, ${g}, ${b}, ${alpha})`;
  }
  return color;
}

export const COMPARISON_SUFFIX = ' (comparison)';
export const COMPARISON_ALPHA = 0.85;
