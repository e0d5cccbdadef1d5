// Stepping through the open bikes with Shift+Left and Shift+Right: from the
// selected bike (or the first), wrapping around at both ends.
export function stepSelection(order: readonly string[], selected: string | null, step: -1 | 1): string | null {
  if (order.length === 0) return null;
  const at = selected === null ? -1 : order.indexOf(selected);
  const from = at < 0 ? 0 : at;
  return order[(from + step + order.length) % order.length]!;
}
