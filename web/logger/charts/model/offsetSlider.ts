// The comparison offset slider: integer steps of 0.01 s, and how far a drag
// on the track moves the offset.

export interface SliderBounds {
  min: number;
  max: number;
}

export function sliderBounds(primaryDuration: number, comparisonDuration: number): SliderBounds {
  return { min: Math.floor(-comparisonDuration * 100), max: Math.ceil(primaryDuration * 100) };
}

export function sliderPosition(offset: number): number {
  return Math.round(-offset * 100) || 0;
}

export function offsetAt(position: number): number {
  return -position / 100 || 0;
}

export function offsetText(offset: number): string {
  return `Offset ${(Object.is(offset, -0) ? 0 : offset).toFixed(3)} s`;
}

/** Seconds of offset per pixel of pointer movement on the track. */
export function dragFactor(opts: {
  primaryDuration: number;
  comparisonDuration: number;
  selectedSpan: number;
  trackWidth: number;
  fine: boolean;
}): number {
  const { primaryDuration, comparisonDuration, selectedSpan, trackWidth, fine } = opts;
  if (!(trackWidth > 0)) return 0;
  if (fine) return (selectedSpan * 0.25) / trackWidth;
  if (!(primaryDuration > 0)) return 0;
  return ((primaryDuration + comparisonDuration) * (selectedSpan / primaryDuration)) / trackWidth;
}

/** The offset after dragging `dx` px to the right: the offset decreases as the pointer moves right. */
export function draggedOffset(startOffset: number, dx: number, factor: number): number {
  return startOffset - dx * factor;
}

export const SLIDER_TIP = 'Shift + Drag for fine adjustment';
export const SLIDER_TIP_DELAY_MS = 700;
