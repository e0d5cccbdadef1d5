// The outlines' drawing target on a Konva group: nodes are kept by name and
// re-placed on every drawing, taking only the attributes that changed (so an
// unchanged path is not parsed again and its layer is not drawn again);
// names not drawn again are hidden by `end`.
import Konva from 'konva';
import type { DrawStyle, DrawTarget, ScreenPlacement } from '@/bike/outlines';
import type { Vec } from '@/bike/shapes';
import { screenSizes } from '../plot/nodeConfig';
import { setChanged } from './setChanged';
import { OutlinePath } from './outlinePath';

export interface KonvaDrawTarget extends DrawTarget {
  /** Hides what the drawing since `clear` did not draw again. */
  end(): void;
}

export function konvaTarget(group: Konva.Group, scale: () => number, track: (node: Konva.Node) => void): KonvaDrawTarget {
  const nodes = new Map<string, Konva.Shape>();
  const used = new Set<string>();
  const get = <T extends Konva.Shape>(name: string, kind: string, make: () => T): T => {
    let node = nodes.get(name) as T | undefined;
    if (!node || node.getClassName() !== kind) {
      node?.destroy();
      node = make();
      node.name(name);
      nodes.set(name, node);
      group.add(node);
      track(node);
    }
    used.add(name);
    node.visible(true);
    node.moveToTop();
    return node;
  };
  const styleOf = (style: DrawStyle) => ({
    fill: style.fill ?? '',
    stroke: style.stroke ?? '',
    opacity: style.opacity ?? 1,
    fillRule: style.fillRule ?? 'nonzero',
    ...screenSizes(scale(), { stroke: style.strokeWidthPx ?? 0, dash: style.dash ?? [] }),
    listening: false,
    perfectDrawEnabled: false,
  });
  const placementOf = (p?: ScreenPlacement) =>
    p ? { x: p.x, y: p.y, rotation: p.rotationDeg, scaleY: p.scaleY ?? 1, scaleX: 1 } : { x: 0, y: 0, rotation: 0, scaleX: 1, scaleY: 1 };
  return {
    clear() {
      used.clear();
    },
    end() {
      for (const [name, node] of nodes) if (!used.has(name)) node.visible(false);
    },
    path(name, data, style, placement) {
      const node = get(name, 'OutlinePath', () => new OutlinePath());
      setChanged(node, { data, ...styleOf(style), ...placementOf(placement) });
    },
    circle(name, center: Vec, radius, style) {
      const node = get(name, 'Circle', () => new Konva.Circle());
      setChanged(node, { x: center[0], y: center[1], radius, ...styleOf(style) });
    },
    line(name, points, style) {
      const node = get(name, 'Line', () => new Konva.Line());
      setChanged(node, { points: points.flatMap((p) => [p[0], p[1]]), lineCap: 'round', lineJoin: 'round', ...styleOf(style) });
    },
  };
}
