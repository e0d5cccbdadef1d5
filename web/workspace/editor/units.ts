// Rem lengths in pixels at the page's current root font size.
export function remToPx(rem: number): number {
  const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return rem * (Number.isFinite(size) ? size : 16);
}
