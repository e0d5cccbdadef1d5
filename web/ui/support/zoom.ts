// Desktop zoom: a whole percentage from 80 to 160 in steps of 10. All sizes
// of the style sheets are in rem, so changing the root font size scales the
// whole interface.
import { SETTINGS_KEYS, persistentStorage, readStoredJson } from '@/shared';

export const ZOOM_MIN = 80;
export const ZOOM_MAX = 160;
export const ZOOM_STEP = 10;
export const ZOOM_DEFAULT = 100;

export type ChartFontScaler = (zoom: number) => void | Promise<void>;
export type ZoomFailureReporter = (message: string, error: unknown) => void;

let chartFontScaler: ChartFontScaler | null = null;
let failureReporter: ZoomFailureReporter = () => undefined;
let current = ZOOM_DEFAULT;

/** Connects the chart renderer's font scaling (loaded lazily by the charts). */
export function setChartFontScaler(scaler: ChartFontScaler | null): void {
  chartFontScaler = scaler;
}

export function setZoomFailureReporter(reporter: ZoomFailureReporter): void {
  failureReporter = reporter;
}

export function clampZoom(value: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(value)));
}

/** The stored zoom: a finite number is clamped, anything else gives 100. */
export function readStoredZoom(): number {
  const stored = readStoredJson<unknown>(SETTINGS_KEYS.DESKTOP_ZOOM, null);
  return typeof stored === 'number' && Number.isFinite(stored) ? clampZoom(stored) : ZOOM_DEFAULT;
}

function applyZoom(zoom: number): void {
  current = zoom;
  try {
    document.documentElement.style.fontSize = `${(62.5 * zoom) / 100}%`;
  } catch {
    // no document (tests in Node)
  }
  if (!chartFontScaler) return;
  try {
    Promise.resolve(chartFontScaler(zoom)).catch((error) => failureReporter('Chart font scaling failed to load', error));
  } catch (error) {
    failureReporter('Chart font scaling failed to load', error);
  }
}

/** Clamps, applies and stores the zoom; answers the value set. */
export function setZoom(value: number): number {
  const zoom = Number.isFinite(value) ? clampZoom(value) : ZOOM_DEFAULT;
  applyZoom(zoom);
  persistentStorage.write(SETTINGS_KEYS.DESKTOP_ZOOM, String(zoom));
  return zoom;
}

export function stepZoom(direction: 1 | -1): number {
  return setZoom(current + ZOOM_STEP * direction);
}

export function resetZoom(): number {
  return setZoom(ZOOM_DEFAULT);
}

export function canStepZoom(zoom: number, direction: 1 | -1): boolean {
  return direction === 1 ? zoom < ZOOM_MAX : zoom > ZOOM_MIN;
}

/** Applies the stored zoom (at start); answers it. */
export function applyStoredZoom(): number {
  const zoom = readStoredZoom();
  applyZoom(zoom);
  return zoom;
}
