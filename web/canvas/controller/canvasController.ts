// The canvas controller: the one owner of the Konva nodes. It makes the
// stage and the scene once, draws every new scene frame into them, and turns
// pointer and key events into the point editor's, the frame handles' and the
// measure state's operations. Vue never creates or replaces a node.
import Konva from 'konva';
import { PointId } from '@/bike/schema';
import type { FrameHandles, HandleKey, TubeKey } from '@/bike/outlines';
import { isFiniteVec, type Vec } from '@/bike/shapes';
import type { SceneFrame } from '../plot/canvasModel';
import { displayedPoint } from '../plot/ground';
import { measureEndConfig, measureLineConfig, selectionBoxConfig } from '../plot/nodeConfig';
import {
  PICTURE_ALPHA,
  initialPlacement,
  pictureCanvasSize,
  pictureTransform,
  reanchor,
  type PicturePlacement,
} from '../plot/picture';
import type { ViewTransform } from '../plot/view';
import { clearMeasure, measureClick, setMeasureActive, type MeasureState } from '@/settings/measure';
import type { PointEditor } from '../editing/pointEditor';
import { pointsInBox } from '../editing/selection';
import { pointTitle, seatTubeDistance, tooltipContent, type TooltipContent } from '../editing/tooltip';
import { pointForce, type ForceResults } from '../editing/forces';
import { applyPlacement, BikeScene, type SceneEditing } from './bikeScene';
import { PlotStage } from './plotStage';
import { setChanged } from './setChanged';

export interface PictureSettings {
  image: CanvasImageSource | null;
  scale: unknown;
  rotation: unknown;
  mirror: boolean;
  lock: boolean;
}

export interface CanvasControllerOptions {
  editor: PointEditor;
  measure: MeasureState;
  handles: Pick<
    FrameHandles,
    | 'handleShapeDragStart'
    | 'handleKinkDrag'
    | 'handleKinkDragEnd'
    | 'handleKinkRemove'
    | 'handleSeatKinkDrag'
    | 'handleSeatKinkDragEnd'
    | 'handleSeatKinkReset'
    | 'handleJunctionDrag'
    | 'handleJunctionDragEnd'
    | 'handleJunctionReset'
    | 'handleHeadJunctionDrag'
    | 'handleHeadJunctionDragEnd'
    | 'handleHeadJunctionReset'
  >;
  /** The stored results of the selected bike, for force tooltips. */
  results: () => ForceResults | null;
  zoom?: boolean;
  alwaysZoom?: () => boolean;
  invertZoom?: () => boolean;
  onView?: (view: ViewTransform) => void;
  /** Called after a frame was drawn. */
  onDrawn?: () => void;
}

const HOVER_SCALE = { pivot: 1.08, other: 1.25 } as const;
const HOVER_SECONDS = 0.08;
const TOOLTIP_DELAY_MS = 100;

const model = (p: { x: number; y: number }): Vec => [p.x, -p.y];
const screen = (p: Vec) => ({ x: p[0], y: -p[1] });

function handleKeyOf(key: string): { kind: 'kink'; tube: TubeKey; index: number } | { kind: HandleKey } {
  if (key.startsWith('kink:')) {
    const [, tube, index] = key.split(':');
    return { kind: 'kink', tube: tube as TubeKey, index: Number(index) };
  }
  const map: Record<string, HandleKey> = {
    seatKink: 'seatTubeStraight',
    topTubeJunction: 'topTubeDrop',
    headTop: 'topTubeHeadOffset',
    headDown: 'downTubeHeadOffset',
  };
  return { kind: map[key] ?? 'seatTubeStraight' };
}

export class CanvasController {
  readonly plot: PlotStage;
  readonly scene: BikeScene;
  private readonly o: CanvasControllerOptions;
  private readonly wrapper: HTMLElement;
  private readonly tooltip: HTMLDivElement;
  private tooltipTimer: ReturnType<typeof setTimeout> | null = null;
  private frame: SceneFrame | null = null;
  private focused = false;
  private pressed: number | null = null;
  /** The point node being dragged, and where its drag began (model coordinates). */
  private dragging: { node: Konva.Node; start: Vec } | null = null;
  private box: { from: { x: number; y: number }; to: { x: number; y: number }; add: boolean } | null = null;
  private picture: PicturePlacement | null = null;
  private pictureSource: CanvasImageSource | null = null;
  private lastPicture: { scale: unknown; rotation: unknown; mirror: boolean } | null = null;
  private readonly cleanups: (() => void)[] = [];
  private destroyed = false;

  constructor(container: HTMLDivElement, wrapper: HTMLElement, options: CanvasControllerOptions) {
    this.o = options;
    this.wrapper = wrapper;
    this.plot = new PlotStage(container, {
      zoom: options.zoom,
      alwaysZoom: options.alwaysZoom,
      invertZoom: options.invertZoom,
      anchor: () => this.scene?.anchor() ?? [0, 0],
      onView: (view) => options.onView?.(view),
    });
    this.scene = new BikeScene(this.plot, {
      pointNode: (node, point) => this.bindPoint(node, point),
      handleNode: (node, key) => this.bindHandle(node, key),
      hoverNode: (node, title) => this.bindHover(node, () => ({ title: title(), at: model(node.position()), point: null })),
    });
    this.tooltip = document.createElement('div');
    this.tooltip.className = 'plot-tooltip';
    this.tooltip.setAttribute('role', 'tooltip');
    this.tooltip.hidden = true;
    wrapper.appendChild(this.tooltip);
    this.bindStage();
    this.bindKeys();
    this.bindPicture();
  }

  get stage(): Konva.Stage {
    return this.plot.stage;
  }

  /** Draws a new frame. */
  render(frame: SceneFrame): void {
    if (this.destroyed) return;
    this.frame = frame;
    const sel = this.o.editor.selection.value;
    if (frame.draggable.length === 0 && sel.points.length > 0) this.o.editor.clearSelection();
    else this.o.editor.prune();
    this.scene.update(frame, this.editingState());
    this.drawMeasure();
    this.drawPicture();
    // Drawn at once, and only the layers whose nodes changed: the frame that
    // follows the event that changed the bike shows it.
    this.plot.drawChanged();
    this.o.onDrawn?.();
  }

  /** Draws the last frame again (selection, focus or measure changed). */
  redraw(): void {
    if (this.frame) this.render(this.frame);
  }

  private editingState(): SceneEditing {
    return {
      selection: this.o.editor.selection.value,
      focused: this.focused,
      guide: this.o.editor.guide.value,
      pressed: this.pressed,
      measuring: this.o.measure.isActive,
    };
  }

  // Coordinates.

  /** The pointer in the displayed frame, relative to the origin (model mm, y up). */
  private pointerDisplayed(): Vec | null {
    const p = this.plot.layers.csys.getRelativePointerPosition();
    return p ? model(p) : null;
  }

  /** A point's position as the displayed frame shows it at the shown travel. */
  private displayedOfPoint(point: number): Vec | null {
    const f = this.frame;
    if (!f) return null;
    const at = f.outlines.shownPoints[point];
    return isFiniteVec(at) ? displayedPoint(at, f.ground) : null;
  }

  // Points.

  private bindPoint(node: Konva.Circle, point: number): void {
    const editor = this.o.editor;
    node.on('pointerdown', (e) => {
      const evt = e.evt as PointerEvent;
      if (this.o.measure.isActive || evt.button !== 0) return;
      e.cancelBubble = true;
      this.wrapper.focus({ preventScroll: true });
      if (!(evt.ctrlKey || evt.metaKey)) editor.press(point, false);
      this.pressed = point;
      this.redraw();
    });
    node.on('pointerclick', (e) => {
      const evt = e.evt as PointerEvent;
      if (this.o.measure.isActive) {
        this.measureAt(this.displayedOfPoint(point));
        return;
      }
      if (evt.ctrlKey || evt.metaKey) {
        editor.press(point, true);
        this.redraw();
      }
    });
    node.on('pointerup', () => {
      if (this.pressed === point && !editor.drag.value) {
        this.pressed = null;
        this.redraw();
      }
    });
    node.on('dragstart', () => {
      if (this.o.measure.isActive) {
        node.stopDrag();
        return;
      }
      this.plot.stage.stopDrag();
      this.pressed = point;
      this.dragging = { node, start: model(node.position()) };
      editor.dragStart(point, model(node.position()));
      this.hideTooltip();
    });
    node.on('dragmove', () => {
      const at = editor.dragMove(point, model(node.position()));
      if (at === null) {
        node.stopDrag();
        const back = this.frame?.outlines.staticPoints[point];
        if (isFiniteVec(back)) node.position(screen(back));
        return;
      }
      node.position(screen(at));
    });
    node.on('dragend', () => {
      this.dragging = null;
      editor.dragEnd(point, model(node.position()));
      this.pressed = null;
      this.redraw();
    });
    this.bindHover(node, () => ({ title: pointTitle(point), at: null, point }), 'other');
  }

  // Frame handles.

  private bindHandle(node: Konva.Circle, key: string): void {
    const h = this.o.handles;
    const which = handleKeyOf(key);
    const at = () => model(node.position());
    node.on('dragstart', () => {
      this.plot.stage.stopDrag();
      h.handleShapeDragStart(which.kind === 'kink' ? which.tube : which.kind);
      this.setCursor('grabbing');
    });
    node.on('dragmove', () => {
      if (which.kind === 'kink') h.handleKinkDrag(which.tube, which.index, at());
      else if (which.kind === 'seatTubeStraight') h.handleSeatKinkDrag(at());
      else if (which.kind === 'topTubeDrop') h.handleJunctionDrag(at());
      else h.handleHeadJunctionDrag(which.kind === 'topTubeHeadOffset' ? 'topTube' : 'downTube', at());
    });
    node.on('dragend', () => {
      if (which.kind === 'kink') h.handleKinkDragEnd();
      else if (which.kind === 'seatTubeStraight') h.handleSeatKinkDragEnd();
      else if (which.kind === 'topTubeDrop') h.handleJunctionDragEnd();
      else h.handleHeadJunctionDragEnd();
      this.setCursor('grab');
      this.redraw();
    });
    node.on('dblclick dbltap', () => {
      if (which.kind === 'kink') h.handleKinkRemove(which.tube, which.index);
      else if (which.kind === 'seatTubeStraight') h.handleSeatKinkReset();
      else if (which.kind === 'topTubeDrop') h.handleJunctionReset();
      else h.handleHeadJunctionReset(which.kind === 'topTubeHeadOffset' ? 'topTube' : 'downTube');
    });
    node.on('mouseenter', () => this.setCursor('grab'));
    node.on('mouseleave', () => {
      if (!node.isDragging()) this.setCursor('default');
    });
  }

  private setCursor(cursor: string): void {
    this.plot.stage.container().style.cursor = cursor;
  }

  // Hover and tooltips.

  private bindHover(node: Konva.Shape, what: () => { title: string; at: Vec | null; point: number | null }, kind: 'pivot' | 'other' = 'other'): void {
    let tween: Konva.Tween | null = null;
    const grow = (k: number) => {
      tween?.destroy();
      tween = new Konva.Tween({ node, duration: HOVER_SECONDS, scaleX: k, scaleY: k, easing: Konva.Easings.EaseInOut });
      tween.play();
    };
    node.on('mouseenter', () => {
      grow(HOVER_SCALE[kind]);
      const w = what();
      if (w.point !== null && this.o.measure.isActive) this.o.measure.snapPoint = this.displayedOfPoint(w.point);
      this.scheduleTooltip(node, () => this.tooltipFor(w));
    });
    node.on('mouseleave', () => {
      grow(1);
      if (this.o.measure.isActive) this.o.measure.snapPoint = null;
      this.hideTooltip();
    });
  }

  private tooltipFor(w: { title: string; at: Vec | null; point: number | null }): TooltipContent | null {
    const f = this.frame;
    if (!f) return null;
    if (w.point === null) {
      const shown = w.at ? displayedPoint(w.at, { rotation: 0, lift: 0 }) : [0, 0];
      return tooltipContent({ title: w.title, shown: shown as Vec });
    }
    const shown = this.displayedOfPoint(w.point);
    if (!shown) return null;
    const frameMounted = (f.owners.get(w.point) ?? -1) === 0;
    const seat = f.outlines.frame?.tubes.seatTube;
    const st = frameMounted && seat ? seatTubeDistance(f.outlines.staticPoints[w.point] as Vec, [seat.start, seat.kink, seat.end]) : null;
    let force = null;
    if (f.settings.showPointForces && w.point >= 2) {
      const value = pointForce(this.o.results(), w.point, f.shockTravel);
      const link = f.owners.get(w.point) ?? 0;
      if (value) force = { label: link === 0 ? 'Frame' : `Link ${link}`, value };
    }
    return tooltipContent({ title: w.title, shown, seatTubeDistance: st, force });
  }

  private scheduleTooltip(node: Konva.Node, content: () => TooltipContent | null): void {
    if (this.tooltipTimer) clearTimeout(this.tooltipTimer);
    this.tooltipTimer = setTimeout(() => {
      this.tooltipTimer = null;
      const c = content();
      if (!c || node.isDragging()) return;
      this.tooltip.replaceChildren();
      const title = document.createElement('strong');
      title.textContent = c.title;
      this.tooltip.appendChild(title);
      for (const text of c.lines) {
        const row = document.createElement('div');
        row.textContent = text;
        this.tooltip.appendChild(row);
      }
      const at = node.getAbsolutePosition();
      const box = this.plot.stage.container().getBoundingClientRect();
      const outer = this.wrapper.getBoundingClientRect();
      this.tooltip.style.left = `${box.left - outer.left + at.x}px`;
      this.tooltip.style.top = `${box.top - outer.top + at.y}px`;
      this.tooltip.hidden = false;
    }, TOOLTIP_DELAY_MS);
  }

  /** The tooltip of the primary point after a keyboard selection. */
  private tooltipForSelection(): void {
    const point = this.o.editor.selection.value.primary;
    if (point === null) {
      this.hideTooltip();
      return;
    }
    const node = this.plot.stage.findOne((n: Konva.Node) => n.getAttr('point') === point && n.isVisible());
    if (node) this.scheduleTooltip(node, () => this.tooltipFor({ title: pointTitle(point), at: null, point }));
  }

  private hideTooltip(): void {
    if (this.tooltipTimer) clearTimeout(this.tooltipTimer);
    this.tooltipTimer = setTimeout(() => {
      this.tooltipTimer = null;
      this.tooltip.hidden = true;
    }, TOOLTIP_DELAY_MS);
  }

  // Stage: selection box, clearing, measuring.

  private bindStage(): void {
    const stage = this.plot.stage;
    stage.on('pointerdown', (e) => {
      const evt = e.evt as PointerEvent;
      this.wrapper.focus({ preventScroll: true });
      if (e.target !== stage || evt.button !== 0) return;
      if (evt.shiftKey && evt.pointerType !== 'touch' && !this.o.measure.isActive) {
        const p = this.plot.containerPoint(evt.clientX, evt.clientY);
        this.box = { from: p, to: p, add: evt.ctrlKey || evt.metaKey };
        stage.draggable(false);
      }
    });
    stage.on('pointermove', (e) => {
      const evt = e.evt as PointerEvent;
      if (this.o.measure.isActive) {
        this.o.measure.mousePos = this.pointerDisplayed();
        this.drawMeasure();
      }
      if (this.box) {
        if (evt.buttons === 0) {
          this.endBox(false);
          return;
        }
        this.box.to = this.plot.containerPoint(evt.clientX, evt.clientY);
        this.drawBox();
      }
    });
    stage.on('pointerup', () => {
      if (this.box) this.endBox(true);
    });
    stage.on('pointerclick tap', (e) => {
      const evt = e.evt as PointerEvent;
      if (this.o.measure.isActive) {
        if (e.target === stage || !(e.target as Konva.Node).getAttr('point')) this.measureAt(this.o.measure.snapPoint ?? this.pointerDisplayed());
        return;
      }
      if (e.target === stage && evt.button === 0 && !evt.shiftKey && !evt.ctrlKey && !evt.metaKey && !this.o.editor.drag.value) {
        this.o.editor.clearSelection();
        this.redraw();
      }
    });
    const onWindowDown = (e: PointerEvent) => {
      if (this.box && e.target !== stage.content && !stage.content.contains(e.target as Node)) this.endBox(false);
    };
    window.addEventListener('pointerdown', onWindowDown);
    this.cleanups.push(() => window.removeEventListener('pointerdown', onWindowDown));
  }

  private drawBox(): void {
    const box = this.box;
    const g = this.scene.groups['Selection Box']!;
    let rect = g.findOne('Rect') as Konva.Rect | undefined;
    if (!rect) {
      rect = new Konva.Rect({ listening: false });
      g.add(rect);
    }
    if (!box || !this.frame) {
      rect.visible(false);
      this.plot.layers.measurement.batchDraw();
      return;
    }
    const inv = this.plot.layers.measurement.getAbsoluteTransform().copy().invert();
    const a = inv.point(box.from);
    const b = inv.point(box.to);
    rect.setAttrs({ ...selectionBoxConfig(a, b, this.frame.palette, this.plot.scale), visible: true });
    this.plot.layers.measurement.batchDraw();
  }

  private endBox(apply: boolean): void {
    const box = this.box;
    this.box = null;
    this.plot.stage.draggable(true);
    this.drawBox();
    const f = this.frame;
    if (!box || !apply || !f) return;
    const candidates: { point: number; at: [number, number] }[] = [];
    for (const point of f.draggable) {
      const at = f.outlines.shownPoints[point];
      if (!isFiniteVec(at)) continue;
      const abs = this.plot.layers.linkage.getAbsoluteTransform().point(screen(at));
      candidates.push({ point, at: [abs.x, abs.y] });
    }
    const hits = pointsInBox(candidates, [box.from.x, box.from.y], [box.to.x, box.to.y]);
    this.o.editor.boxSelect(hits, box.add);
    this.redraw();
  }

  private measureAt(at: Vec | null): void {
    if (!at) return;
    measureClick(this.o.measure, at);
    this.drawMeasure();
  }

  drawMeasure(): void {
    const m = this.o.measure;
    const f = this.frame;
    const g = this.scene.groups['Measure']!;
    const get = <T extends Konva.Shape>(name: string, make: () => T): T => {
      let node = g.findOne(`.${name}`) as T | undefined;
      if (!node) {
        node = make();
        node.name(name);
        g.add(node);
        this.plot.track(node);
      }
      return node;
    };
    const lineNode = get('measureLine', () => new Konva.Line<Konva.LineConfig>({ listening: false }));
    const startNode = get('measureStart', () => new Konva.Circle({ listening: false }));
    const endNode = get('measureEnd', () => new Konva.Circle({ listening: false }));
    // Konva draws the layer again only when one of these changed.
    if (!f || !m.isActive || !m.start) {
      for (const n of [lineNode, startNode, endNode]) n.visible(false);
      return;
    }
    const to = m.end ?? m.mousePos ?? m.start;
    const s = this.plot.scale;
    setChanged(lineNode, { ...measureLineConfig(m.start, to, f.palette, s, m.end !== null), visible: true });
    setChanged(startNode, { ...measureEndConfig(m.start, f.palette, s), visible: true });
    setChanged(endNode, { ...measureEndConfig(to, f.palette, s), visible: m.end !== null });
  }

  // Keys and focus.

  private bindKeys(): void {
    const w = this.wrapper;
    const editor = this.o.editor;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        const dragged = this.dragging;
        if (dragged && editor.cancelDrag()) {
          // The drag ends where it began, without a record; the node's drag
          // stops too, so the pointer moves nothing until the next press.
          this.dragging = null;
          dragged.node.stopDrag();
          dragged.node.position(screen(dragged.start));
        } else if (this.o.measure.isActive) {
          setMeasureActive(this.o.measure, false);
          this.drawMeasure();
        } else {
          if (this.box) this.endBox(false);
          editor.clearSelection();
        }
        this.redraw();
        e.preventDefault();
        return;
      }
      const answer = editor.key(e);
      if (answer === 'handled') {
        e.preventDefault();
        this.redraw();
        if (!e.key.startsWith('Arrow')) this.tooltipForSelection();
      } else if (answer === 'leave') {
        this.redraw();
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.key.startsWith('Arrow')) editor.endNudge();
    };
    const onFocus = () => {
      this.focused = true;
      this.redraw();
    };
    const onBlur = () => {
      this.focused = false;
      editor.finish();
      this.redraw();
    };
    w.addEventListener('keydown', onKeyDown);
    w.addEventListener('keyup', onKeyUp);
    w.addEventListener('focus', onFocus);
    w.addEventListener('blur', onBlur);
    this.cleanups.push(() => {
      w.removeEventListener('keydown', onKeyDown);
      w.removeEventListener('keyup', onKeyUp);
      w.removeEventListener('focus', onFocus);
      w.removeEventListener('blur', onBlur);
    });
  }

  // Reference picture.

  private bindPicture(): void {
    const node = this.scene.picture;
    node.on('dragstart', () => this.plot.stage.stopDrag());
    node.on('dragend', () => {
      if (!this.picture) return;
      this.picture = reanchor({ ...this.picture, position: [node.x(), node.y()] }, this.bbAnchor());
      this.applyPicturePlacement();
    });
  }

  /** The bottom bracket as the picture's layer sees it. */
  private bbAnchor(): Vec {
    const a = this.scene.anchor();
    return [a[0], a[1]];
  }

  private pictureSettings: PictureSettings | null = null;

  /** A new picture or new picture settings. */
  setPicture(settings: PictureSettings | null): void {
    this.pictureSettings = settings;
    const node = this.scene.picture;
    if (!settings?.image) {
      this.pictureSource = null;
      this.picture = null;
      this.lastPicture = null;
      node.image(undefined);
      node.visible(false);
      this.plot.layers.csys.batchDraw();
      return;
    }
    if (settings.image !== this.pictureSource) {
      this.pictureSource = settings.image;
      const source = settings.image as HTMLImageElement;
      const w = source.width || 1;
      const h = source.height || 1;
      const limited = typeof CSS !== 'undefined' && CSS.supports?.('-webkit-touch-callout', 'none');
      const size = pictureCanvasSize(w, h, !!limited);
      const canvas = document.createElement('canvas');
      canvas.width = size.width;
      canvas.height = size.height;
      const ctx = canvas.getContext('2d');
      if (ctx) {
        ctx.fillStyle = '#ffffff';
        ctx.fillRect(0, 0, size.width, size.height);
        ctx.globalAlpha = PICTURE_ALPHA;
        ctx.drawImage(settings.image, 0, 0, size.width, size.height);
      }
      node.image(canvas);
      (node as Konva.Node).setAttrs({ width: size.width, height: size.height });
      const t = pictureTransform(settings.scale, settings.rotation, settings.mirror);
      this.picture = reanchor(initialPlacement(size.width, size.height, t), this.bbAnchor());
      this.lastPicture = { scale: settings.scale, rotation: settings.rotation, mirror: settings.mirror };
    } else if (this.picture && this.lastPicture) {
      const changed =
        this.lastPicture.scale !== settings.scale || this.lastPicture.rotation !== settings.rotation || this.lastPicture.mirror !== settings.mirror;
      if (changed) {
        const anchored = reanchor(this.picture, this.bbAnchor());
        const t = pictureTransform(settings.scale, settings.rotation, settings.mirror);
        this.picture = { ...anchored, scale: t.scale, rotation: t.rotation };
        this.lastPicture = { scale: settings.scale, rotation: settings.rotation, mirror: settings.mirror };
      }
    }
    node.draggable(!settings.lock);
    this.applyPicturePlacement();
  }

  private applyPicturePlacement(): void {
    const p = this.picture;
    if (!p) return;
    (this.scene.picture as Konva.Node).setAttrs({
      scaleX: p.scale[0],
      scaleY: p.scale[1],
      rotation: p.rotation,
      offsetX: p.offset[0],
      offsetY: p.offset[1],
      x: p.position[0],
      y: p.position[1],
    });
    this.drawPicture();
  }

  private drawPicture(): void {
    const show = !!this.frame?.overPicture && !!this.picture && !!this.pictureSettings?.image;
    this.scene.picture.visible(show);
  }

  /** Leaves measure mode when asked from outside (the measure menu). */
  clearMeasure(): void {
    clearMeasure(this.o.measure);
    this.drawMeasure();
  }

  destroy(): void {
    this.destroyed = true;
    this.o.editor.finish();
    if (this.tooltipTimer) clearTimeout(this.tooltipTimer);
    for (const off of this.cleanups.splice(0)) off();
    this.tooltip.remove();
    this.plot.destroy();
  }
}

export { PointId, applyPlacement };
