// The frame handles' operations: adding, dragging and removing tube kinks,
// and dragging or resetting the seat kink, the top tube's seat junction and
// the two head junctions. Each drag is one outline drag of the open-bike
// store (one history record); the canvas draws the handles and calls these.
import { MAX_TUBE_KINKS, type OutlineSize, type TubeKink } from '@/bike/schema';
import type { OutlineDrag } from '@/bike/store';
import { distance, dot, isFiniteVec, sub, unit, type Vec } from '../shapes';
import { kinkOf, type FrameOutline, type FrameTube } from './frame';

export type TubeKey = 'topTube' | 'downTube';
export type HandleKey = TubeKey | 'seatTubeStraight' | 'topTubeDrop' | 'topTubeHeadOffset' | 'downTubeHeadOffset';

/** A kink dragged to within this distance (mm) of the straight tube straightens it. */
export const KINK_SNAP_MM = 3;

/** What the handles use of the open-bike store. */
export interface OutlineShapeStore {
  startOutlineDrag(key: keyof OutlineSize): OutlineDrag;
  setOutlineShape(key: keyof OutlineSize, value: unknown): void;
}

export interface FrameHandles {
  /** The invisible line along a tube that takes double clicks: its path and its larger diameter. */
  tubeHitConfig(tube: TubeKey): { points: Vec[]; width: number } | null;
  /** Opens the drag of one outline key; the drag calls below update it. */
  handleShapeDragStart(key: HandleKey): void;
  /** Adds a kink at the pointer, kept only while the tube has at most five; answers whether it was added. */
  handleTubeDblClick(tube: TubeKey, pointer: Vec): boolean;
  handleKinkDrag(tube: TubeKey, index: number, pointer: Vec): void;
  handleKinkDragEnd(): void;
  handleKinkRemove(tube: TubeKey, index: number): void;
  handleSeatKinkDrag(pointer: Vec): void;
  handleSeatKinkDragEnd(): void;
  handleSeatKinkReset(): void;
  handleJunctionDrag(pointer: Vec): void;
  handleJunctionDragEnd(): void;
  handleJunctionReset(): void;
  handleHeadJunctionDrag(tube: TubeKey, pointer: Vec): void;
  handleHeadJunctionDragEnd(): void;
  handleHeadJunctionReset(tube: TubeKey): void;
  /** Commits a drag left open (the canvas unmounts). */
  dispose(): void;
}

export interface HandleSources {
  store: OutlineShapeStore;
  /** The drawn frame outline and the selected size's outline entry. */
  frame(): FrameOutline | null;
  size(): OutlineSize | null;
  tubeDiameters(tube: TubeKey): { front: number; rear: number };
}

/** A tube's kinks as stored, or as drawn where the size stores none (the down tube's default kink). */
function kinksOf(tube: FrameTube, stored: readonly TubeKink[] | undefined): TubeKink[] {
  return stored ? stored.map((k) => ({ t: k.t, n: k.n })) : tube.kinks.map((p) => kinkOf(tube.start, tube.end, p));
}

/** A kink list the tube can hold: at most five kinks, each inside the tube's length. */
export function isKinkListValid(list: readonly TubeKink[]): boolean {
  return list.length <= MAX_TUBE_KINKS && list.every((k) => Number.isFinite(k.n) && k.t > 0 && k.t < 1);
}

const HEAD_KEYS: Record<TubeKey, 'topTubeHeadOffset' | 'downTubeHeadOffset'> = {
  topTube: 'topTubeHeadOffset',
  downTube: 'downTubeHeadOffset',
};

export function createFrameHandles(src: HandleSources): FrameHandles {
  let drag: OutlineDrag | null = null;
  /** What a drag measures from, taken when it starts. */
  let from: { tube?: FrameTube; kinks?: TubeKink[]; origin?: Vec; axis?: Vec; length?: number } = {};

  const update = (value: unknown) => {
    if (drag?.isSelected) drag.drag(value);
  };
  const end = () => {
    const open = drag;
    drag = null;
    from = {};
    open?.commit();
  };

  function handleShapeDragStart(key: HandleKey): void {
    end();
    const frame = src.frame();
    if (!frame) return;
    const size = src.size() ?? {};
    if (key === 'topTube' || key === 'downTube') {
      const tube = frame.tubes[key];
      from = { tube, kinks: kinksOf(tube, size[key]) };
    } else if (key === 'seatTubeStraight' || key === 'topTubeDrop') {
      const seat = frame.tubes.seatTube;
      from = { origin: seat.end, axis: unit(seat.end, seat.kink) };
    } else {
      const { top, bottom } = frame.headTube;
      from = { origin: top, axis: unit(top, bottom), length: distance(top, bottom) };
    }
    drag = src.store.startOutlineDrag(key);
  }

  function kinkAt(tube: FrameTube, pointer: Vec): TubeKink {
    const kink = kinkOf(tube.start, tube.end, pointer);
    return Math.abs(kink.n) <= KINK_SNAP_MM ? { t: kink.t, n: 0 } : kink;
  }

  /** Projection of the pointer from the drag's origin along its axis. */
  const projection = (pointer: Vec) => (from.origin && from.axis ? dot(sub(pointer, from.origin), from.axis) : Number.NaN);

  return {
    tubeHitConfig(tube) {
      const frame = src.frame();
      if (!frame) return null;
      const d = src.tubeDiameters(tube);
      return { points: frame.tubes[tube].path, width: Math.max(d.front, d.rear) };
    },
    handleShapeDragStart,
    handleTubeDblClick(tube, pointer) {
      const frame = src.frame();
      if (!frame || !isFiniteVec(pointer)) return false;
      const drawn = frame.tubes[tube];
      const next = [...kinksOf(drawn, src.size()?.[tube]), kinkOf(drawn.start, drawn.end, pointer)];
      if (!isKinkListValid(next)) return false;
      src.store.setOutlineShape(tube, next);
      return true;
    },
    handleKinkDrag(tube, index, pointer) {
      const { tube: drawn, kinks } = from;
      if (!drawn || !kinks || drag?.key !== tube || !kinks[index] || !isFiniteVec(pointer)) return;
      const next = kinks.map((k, i) => (i === index ? kinkAt(drawn, pointer) : k));
      if (isKinkListValid(next)) update(next);
    },
    handleKinkDragEnd: end,
    handleKinkRemove(tube, index) {
      const frame = src.frame();
      if (!frame) return;
      const list = kinksOf(frame.tubes[tube], src.size()?.[tube]);
      if (!list[index]) return;
      src.store.setOutlineShape(
        tube,
        list.filter((_, i) => i !== index),
      );
    },
    handleSeatKinkDrag(pointer) {
      const value = projection(pointer);
      if (drag?.key === 'seatTubeStraight' && Number.isFinite(value)) update(value);
    },
    handleSeatKinkDragEnd: end,
    handleSeatKinkReset: () => src.store.setOutlineShape('seatTubeStraight', undefined),
    handleJunctionDrag(pointer) {
      const value = projection(pointer);
      if (drag?.key === 'topTubeDrop' && Number.isFinite(value)) update(value);
    },
    handleJunctionDragEnd: end,
    handleJunctionReset: () => src.store.setOutlineShape('topTubeDrop', undefined),
    handleHeadJunctionDrag(tube, pointer) {
      const key = HEAD_KEYS[tube];
      const along = projection(pointer);
      if (drag?.key !== key || !Number.isFinite(along) || from.length === undefined) return;
      update(tube === 'topTube' ? along : from.length - along);
    },
    handleHeadJunctionDragEnd: end,
    handleHeadJunctionReset: (tube) => src.store.setOutlineShape(HEAD_KEYS[tube], undefined),
    dispose: end,
  };
}
