// The view-state members the picture menu changes: the reference picture and
// its scale, rotation, mirror and lock. The page's view store serves; a page
// with a view state of its own provides `CANVAS_VIEW_KEY`.
import { inject, type InjectionKey } from 'vue';
import { useViewDataStore } from '@/stores/viewData';

export interface PictureViewState {
  plotImage: string | CanvasImageSource | null;
  plotImageScale: number;
  plotImageRot: number;
  plotImageMirror: boolean;
  plotImageLock: boolean;
}

export interface CanvasViewControls {
  setItem<K extends keyof PictureViewState>(value: PictureViewState[K], key: K): void;
}

export const CANVAS_VIEW_KEY: InjectionKey<CanvasViewControls> = Symbol('canvas-view');

/** The provided view controls, else the page's view store. */
export function useCanvasView(): CanvasViewControls {
  const provided = inject(CANVAS_VIEW_KEY, null);
  if (provided) return provided;
  const store = useViewDataStore();
  // The store types the picture as its source text; a decoded image is kept there as it is.
  return { setItem: (value, key) => store.setItem(value as never, key) };
}
