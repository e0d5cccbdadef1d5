// Node attributes set only where they differ: an unchanged node fires no
// change events, parses no path data again and leaves its layer undrawn.
import type Konva from 'konva';
import type { NodeAttrs } from '../plot/nodeConfig';

const sameValue = (a: unknown, b: unknown): boolean => {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
};

/** Sets the attributes of `attrs` that differ from the node's; answers whether any did. */
export function setChanged(node: Konva.Node, attrs: NodeAttrs): boolean {
  let changed: NodeAttrs | null = null;
  for (const key in attrs) {
    const value = attrs[key];
    if (sameValue(node.getAttr(key), value) || (value === undefined && node.getAttr(key) === undefined)) continue;
    (changed ??= {})[key] = value;
  }
  if (changed) node.setAttrs(changed);
  return changed !== null;
}
