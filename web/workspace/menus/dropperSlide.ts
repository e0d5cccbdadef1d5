// The dropper slider's edit: the first movement of a slide opens one outline
// drag of the selected size's dropper, every movement sets its position, and
// the release (or the slider going away) commits it: one undo record a slide.
import { DEFAULT_DROPPER, type DropperSetting, type OutlineSize } from '@/bike/schema';
import type { OutlineDrag } from '@/bike/store';

export interface DropperSlideStore {
  startOutlineDrag(key: keyof OutlineSize): OutlineDrag;
}

export interface DropperSlide {
  move(position: number): void;
  commit(): void;
}

/** The size's dropper as drawn: its stored entry, else the default post. */
export function dropperOf(size: OutlineSize | undefined): DropperSetting {
  return size?.dropper ?? { ...DEFAULT_DROPPER };
}

export function createDropperSlide(store: DropperSlideStore): DropperSlide {
  let drag: OutlineDrag | null = null;
  let base: DropperSetting = { ...DEFAULT_DROPPER };
  return {
    move(position) {
      if (!Number.isFinite(position)) return;
      // A slide that lost its drag (another edit closed it, another bike was chosen) starts a new one.
      if (!drag?.isSelected) {
        drag?.commit();
        drag = store.startOutlineDrag('dropper');
        base = { ...((drag.start as DropperSetting | undefined) ?? DEFAULT_DROPPER) };
      }
      drag.drag({ ...base, position: Math.min(base.travel, Math.max(0, position)) });
    },
    commit() {
      const open = drag;
      drag = null;
      open?.commit();
    },
  };
}
