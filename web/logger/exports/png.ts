// A chart's pixels as a PNG on the chart surface's colour.
export const NOTHING_TO_DRAW = 'This plot has nothing to export yet';
export const PNG_FAILED = 'Could not export the plot';
export const ENCODE_FAILED = 'Could not encode the chart as a PNG';
export const NO_CONTEXT = 'Canvas 2D context is not available';

/** The chart canvas drawn at its own (device) pixel size over `surface`, encoded as PNG. */
export function chartPng(source: HTMLCanvasElement, surface: string): Promise<Blob> {
  const out = document.createElement('canvas');
  out.width = source.width;
  out.height = source.height;
  const context = out.getContext('2d');
  if (!context) return Promise.reject(new Error(NO_CONTEXT));
  context.fillStyle = surface;
  context.fillRect(0, 0, out.width, out.height);
  context.drawImage(source, 0, 0);
  return new Promise((resolve, reject) => {
    out.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(ENCODE_FAILED))), 'image/png');
  });
}
