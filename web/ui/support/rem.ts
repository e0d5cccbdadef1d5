/** Pixels of one rem at the current root font size (10 at zoom 100). */
function remInPixels(): number {
  try {
    const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
    return Number.isFinite(size) && size > 0 ? size : 10;
  } catch {
    return 10;
  }
}

export function remToPixels(rem: number): number {
  return rem * remInPixels();
}
