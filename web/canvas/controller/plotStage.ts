// The stage controller: the Konva stage and its four layers in the
// container, the fit and the resize anchor, wheel zoom, pinch and trackpad
// gestures, screen-constant strokes, handle fading once per frame, and the
// device pixel ratio.
import Konva from 'konva';
import type { Vec } from '@/bike/shapes';
import { LayerName, type FadeLaw } from '../plot/constants';
import { rescaled } from '../plot/nodeConfig';
import {
  fadeOpacity,
  fitView,
  pinchFactor,
  resizeView,
  wheelZoomEnabled,
  wheelZoomFactor,
  zoomAbout,
  type PaneRect,
  type ViewTransform,
} from '../plot/view';

export interface PlotStageOptions {
  /** Wheel zoom and pinch (default on). */
  zoom?: boolean;
  alwaysZoom?: () => boolean;
  invertZoom?: () => boolean;
  /** The resize anchor in stage coordinates: the static bottom bracket as the bike layers show it. */
  anchor?: () => Vec;
  /** Called after every change of the view. */
  onView?: (view: ViewTransform) => void;
}

/**
 * A layer drawn only when one of its nodes changed: Konva asks every changed
 * layer for a drawing in the next animation frame (`batchDraw`); `drawPending`
 * draws such a layer at once instead, so that the scene of a pointer event is
 * drawn by the time its handling ends, and no layer is drawn twice.
 */
export class PlotLayer extends Konva.Layer {
  private frame = 0;

  override batchDraw(): this {
    if (!this.frame && typeof requestAnimationFrame === 'function') {
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        this.draw();
      });
    }
    return this;
  }

  /** Draws the layer now if a drawing was asked for since the last one. */
  drawPending(): void {
    if (!this.frame) return;
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.draw();
  }

  override destroy(): this {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    return super.destroy();
  }
}

export interface PlotLayers {
  csys: PlotLayer;
  frame: PlotLayer;
  linkage: PlotLayer;
  measurement: PlotLayer;
}

interface GestureLike extends Event {
  scale: number;
  clientX: number;
  clientY: number;
}

export class PlotStage {
  readonly stage: Konva.Stage;
  readonly layers: PlotLayers;
  private readonly container: HTMLDivElement;
  private readonly options: PlotStageOptions;
  private readonly sized = new Set<Konva.Node>();
  private readonly fading = new Map<Konva.Node, FadeLaw>();
  private size = { width: 0, height: 0 };
  private observer: ResizeObserver | null = null;
  private fadeFrame = 0;
  private pointerInside = false;
  private mediaQuery: MediaQueryList | null = null;
  private readonly cleanups: (() => void)[] = [];
  private pinch: { distance: number; mid: { x: number; y: number } } | null = null;
  private gestureScale = 1;
  /** A panel floating over the pane, which the fit keeps clear of. */
  private cover: PaneRect | null = null;
  /** The view is still the fit: nobody panned or zoomed since, so it follows the pane and the cover. */
  private fitted = true;

  constructor(container: HTMLDivElement | null, options: PlotStageOptions = {}) {
    if (!container) throw new Error('No stage or resize container');
    this.container = container;
    this.options = options;
    const width = Math.max(1, container.clientWidth);
    const height = Math.max(1, container.clientHeight);
    this.size = { width, height };
    this.stage = new Konva.Stage({ container, width, height, draggable: true });
    this.layers = {
      csys: new PlotLayer({ name: LayerName.CSYS }),
      frame: new PlotLayer({ name: LayerName.FRAME }),
      linkage: new PlotLayer({ name: LayerName.LINKAGE }),
      measurement: new PlotLayer({ name: LayerName.MEASUREMENT }),
    };
    for (const layer of Object.values(this.layers)) this.stage.add(layer);
    this.stage.on('dragmove', () => {
      this.fitted = false;
      this.options.onView?.(this.view);
    });
    this.setView(fitView(width, height));
    if (options.zoom !== false) {
      this.listen('wheel', (e) => this.onWheel(e as WheelEvent), { passive: false });
      this.bindPinch();
      this.bindGestures();
    }
    this.bindFading();
    this.applyPixelRatio();
    if (typeof ResizeObserver !== 'undefined') {
      this.observer = new ResizeObserver(() => this.resize());
      this.observer.observe(container);
    }
  }

  get view(): ViewTransform {
    return { x: this.stage.x(), y: this.stage.y(), scale: this.stage.scaleX() };
  }

  get scale(): number {
    return this.stage.scaleX();
  }

  /** Keeps the node's px* sizes constant on screen. */
  track(node: Konva.Node): void {
    this.sized.add(node);
  }

  untrack(node: Konva.Node): void {
    this.sized.delete(node);
    this.fading.delete(node);
  }

  /** Makes the node fade with the pointer's distance (null: stops). */
  fade(node: Konva.Node, law: FadeLaw | null): void {
    if (law) {
      if (!this.fading.has(node)) node.opacity(law.min);
      this.fading.set(node, law);
    } else if (this.fading.delete(node)) node.opacity(1);
  }

  setView(view: ViewTransform): void {
    const before = this.stage.scaleX();
    this.stage.position({ x: view.x, y: view.y });
    this.stage.scale({ x: view.scale, y: view.scale });
    if (before !== view.scale) this.rescale();
    // Drawn at once: the frame that follows a zoom or pan event shows it.
    this.drawChanged();
    this.options.onView?.(view);
  }

  /**
   * Draws now the layers whose nodes changed since their last drawing; the
   * others are left alone. A fading update due in the next animation frame
   * is made first, so that the frame's nodes are drawn once.
   */
  drawChanged(): void {
    if (this.fadeFrame) {
      cancelAnimationFrame(this.fadeFrame);
      this.updateFading();
    }
    for (const layer of Object.values(this.layers)) layer.drawPending();
  }

  /** Fits the drawing into the pane, clear of the covering panel. */
  fit(): void {
    this.fitted = true;
    this.setView(fitView(this.size.width, this.size.height, undefined, this.cover));
  }

  /** The panel floating over the pane (null: none); a view still at its fit is fitted again. */
  setCover(cover: PaneRect | null): void {
    const same =
      cover === this.cover ||
      (cover !== null &&
        this.cover !== null &&
        cover.left === this.cover.left &&
        cover.top === this.cover.top &&
        cover.right === this.cover.right &&
        cover.bottom === this.cover.bottom);
    this.cover = cover;
    if (!same && this.fitted) this.fit();
  }

  /** Sizes of every tracked node for the current scale. */
  rescale(): void {
    const s = this.stage.scaleX();
    for (const node of this.sized) node.setAttrs(rescaled(node.attrs as Record<string, unknown>, s));
  }

  /** A container point (CSS pixels from its top left) of a client point. */
  containerPoint(clientX: number, clientY: number): { x: number; y: number } {
    const rect = this.container.getBoundingClientRect();
    return { x: clientX - rect.left, y: clientY - rect.top };
  }

  resize(): void {
    const width = this.container.clientWidth;
    const height = this.container.clientHeight;
    if (!(width > 0) || !(height > 0) || (width === this.size.width && height === this.size.height)) return;
    const anchor = this.options.anchor?.() ?? [0, 0];
    const next = resizeView(this.view, { x: anchor[0], y: anchor[1] }, this.size, { width, height });
    this.size = { width, height };
    this.stage.size({ width, height });
    if (this.fitted) this.fit();
    else this.setView(next);
  }

  destroy(): void {
    this.observer?.disconnect();
    this.observer = null;
    for (const off of this.cleanups.splice(0)) off();
    if (this.fadeFrame) cancelAnimationFrame(this.fadeFrame);
    this.sized.clear();
    this.fading.clear();
    this.stage.destroy();
  }

  private listen(type: string, handler: (e: Event) => void, options?: AddEventListenerOptions, target: EventTarget = this.container): void {
    if (!target) throw new Error('No stage wrapper to attach listener to.');
    target.addEventListener(type, handler, options);
    this.cleanups.push(() => {
      if (!target) throw new Error('No stage wrapper to remove listener from.');
      target.removeEventListener(type, handler, options);
    });
  }

  private onWheel(e: WheelEvent): void {
    // A control-key wheel is the trackpad's pinch: it zooms the canvas, never the page.
    if (e.ctrlKey) e.preventDefault();
    if (!wheelZoomEnabled(window.innerWidth, this.options.alwaysZoom?.() ?? false)) return;
    e.preventDefault();
    const factor = wheelZoomFactor(e, { invertZoom: this.options.invertZoom?.() ?? false, pageHeight: window.innerHeight });
    if (factor === null) return;
    this.fitted = false;
    this.setView(zoomAbout(this.view, this.containerPoint(e.clientX, e.clientY), factor));
  }

  private bindPinch(): void {
    this.container.style.touchAction = 'pan-x pan-y';
    const touchesOf = (e: TouchEvent) => {
      const [a, b] = [e.touches[0]!, e.touches[1]!];
      const pa = this.containerPoint(a.clientX, a.clientY);
      const pb = this.containerPoint(b.clientX, b.clientY);
      return { distance: Math.hypot(pa.x - pb.x, pa.y - pb.y), mid: { x: (pa.x + pb.x) / 2, y: (pa.y + pb.y) / 2 } };
    };
    this.listen(
      'touchstart',
      (e) => {
        const t = e as TouchEvent;
        if (t.touches.length < 2) return;
        // A second finger cancels any node drag and suspends panning.
        for (const node of this.stage.find((n: Konva.Node) => n.draggable())) {
          node.draggable(false);
          node.draggable(true);
        }
        this.stage.stopDrag();
        this.stage.draggable(false);
        this.pinch = touchesOf(t);
      },
      { passive: true },
    );
    this.listen(
      'touchmove',
      (e) => {
        const t = e as TouchEvent;
        if (t.touches.length < 2 || !this.pinch) return;
        t.preventDefault();
        const now = touchesOf(t);
        const zoomed = zoomAbout(this.view, now.mid, pinchFactor(this.pinch.distance, now.distance));
        this.fitted = false;
        this.setView({ ...zoomed, x: zoomed.x + now.mid.x - this.pinch.mid.x, y: zoomed.y + now.mid.y - this.pinch.mid.y });
        this.pinch = now;
      },
      { passive: false },
    );
    const end = (e: Event) => {
      if ((e as TouchEvent).touches.length >= 2) return;
      this.pinch = null;
      this.stage.draggable(true);
    };
    this.listen('touchend', end, { passive: true });
    this.listen('touchcancel', end, { passive: true });
  }

  /** Trackpad gesture events, where the platform sends them and the device has no touch screen. */
  private bindGestures(): void {
    if (typeof navigator !== 'undefined' && navigator.maxTouchPoints > 0) return;
    this.listen('gesturestart', (e) => {
      e.preventDefault();
      this.gestureScale = (e as GestureLike).scale || 1;
    });
    this.listen('gesturechange', (e) => {
      e.preventDefault();
      const g = e as GestureLike;
      const scale = g.scale || 1;
      this.fitted = false;
      this.setView(zoomAbout(this.view, this.containerPoint(g.clientX, g.clientY), scale / this.gestureScale));
      this.gestureScale = scale;
    });
    this.listen('gestureend', (e) => {
      e.preventDefault();
      this.gestureScale = 1;
    });
  }

  private bindFading(): void {
    this.listen('pointermove', () => {
      this.pointerInside = true;
      if (!this.fadeFrame) this.fadeFrame = requestAnimationFrame(() => this.drawChanged());
    });
    this.listen('pointerleave', () => {
      this.pointerInside = false;
      // Only the layers of nodes whose opacity changed are drawn again.
      for (const [node, law] of this.fading) if (!node.isDragging()) node.opacity(law.min);
    });
  }

  /** Opacity of every fading node from its distance to the pointer; at most once a frame. */
  updateFading(): void {
    this.fadeFrame = 0;
    if (!this.pointerInside) return;
    const pointer = this.stage.getPointerPosition();
    const s = this.scale;
    for (const [node, law] of this.fading) {
      if (node.isDragging()) {
        node.opacity(1);
        continue;
      }
      if (!pointer) {
        node.opacity(law.min);
        continue;
      }
      const at = node.getAbsolutePosition();
      node.opacity(fadeOpacity(Math.hypot(at.x - pointer.x, at.y - pointer.y) / s, law));
    }
  }

  private applyPixelRatio(): void {
    const ratio = window.devicePixelRatio || 1;
    for (const layer of Object.values(this.layers)) {
      layer.getCanvas().setPixelRatio(ratio);
      layer.batchDraw();
    }
    if (typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(`(resolution: ${ratio}dppx)`);
    const onChange = () => {
      query.removeEventListener('change', onChange);
      if (this.mediaQuery === query) this.mediaQuery = null;
      this.applyPixelRatio();
    };
    query.addEventListener('change', onChange);
    this.mediaQuery = query;
    this.cleanups.push(() => query.removeEventListener('change', onChange));
  }
}
