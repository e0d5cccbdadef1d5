// The drawing of one bike on the stage: every group is made once, in its
// drawing order, and re-placed on every update; nodes of things that come
// and go are kept by key and hidden while unused.
import Konva from 'konva';
import { LinkId, PointId } from '@/bike/schema';
import { drawOutlineDrivetrain, screenPlacement, type LinkShape, type OutlineDrivetrainProps } from '@/bike/outlines';
import { isFiniteVec, type Vec } from '@/bike/shapes';
import {
  GEOMETRY_POINT_FADE,
  GUIDE_CROSS_HALF_MM,
  HANDLE_FADE,
  LineWidth,
  ORIGIN_ARROW_HEAD_PX,
  ORIGIN_ARROW_MM,
  OVER_PICTURE_POINT_ALPHA,
  PointRadius,
} from '../plot/constants';
import {
  bbDiscConfig,
  centreDotConfig,
  chainConfig,
  chipPointConfig,
  dragCrossConfig,
  framePointConfig,
  groundLineConfig,
  handleConfig,
  instantCentreConfig,
  kinematicPointConfig,
  outlinePathConfig,
  pivotConfig,
  polylineConfig,
  screenSizes,
  wheelConfig,
  type NodeAttrs,
  type PathStyle,
} from '../plot/nodeConfig';
import { linkStyle, scaleAlpha, type PlotPalette } from '../plot/palette';
import type { SceneFrame } from '../plot/canvasModel';
import { guideArc } from '../editing/snap';
import type { PointSelection } from '../editing/selection';
import type { ArcGuide } from '../editing/pointEditor';
import { konvaTarget, type KonvaDrawTarget } from './konvaTarget';
import { setChanged } from './setChanged';
import { OutlinePath } from './outlinePath';
import type { PlotStage } from './plotStage';

/** Nodes of one parent kept by key; those not asked for since `begin` are hidden by `end`. */
class Pool {
  private readonly nodes = new Map<string, Konva.Node>();
  private used = new Set<string>();
  constructor(
    readonly parent: Konva.Container,
    private readonly stage: PlotStage,
  ) {}

  begin(): void {
    this.used = new Set();
  }

  get<T extends Konva.Node>(key: string, make: () => T): T {
    let node = this.nodes.get(key) as T | undefined;
    if (!node) {
      node = make();
      this.nodes.set(key, node);
      this.parent.add(node as unknown as Konva.Group);
      this.stage.track(node);
    }
    this.used.add(key);
    node.visible(true);
    return node;
  }

  end(): void {
    for (const [key, node] of this.nodes) if (!this.used.has(key)) node.visible(false);
  }

  each(fn: (node: Konva.Node, key: string) => void): void {
    for (const [key, node] of this.nodes) if (this.used.has(key)) fn(node, key);
  }
}

const screen = (p: Vec) => ({ x: p[0], y: -p[1] });

/** The transform of a link's groups: about its static rotation point, by the state's rotation and displacement. */
function linkPlacement(shape: Pick<LinkShape, 'rotationPoint' | 'transform'>): NodeAttrs {
  const r = shape.rotationPoint;
  const { rot, disp } = shape.transform;
  return { offsetX: r[0], offsetY: -r[1], x: r[0] + disp[0], y: -(r[1] + disp[1]), rotation: (-rot * 180) / Math.PI };
}

/** The drivetrain drawn last is drawn again only when its inputs changed. */
function sameDrivetrain(
  drawn: { props: OutlineDrivetrainProps; palette: PlotPalette } | null,
  props: OutlineDrivetrainProps,
  palette: PlotPalette,
): boolean {
  if (!drawn || drawn.palette !== palette) return false;
  const a = drawn.props;
  return (
    a.sprockets === props.sprockets &&
    a.pose === props.pose &&
    a.presetId === props.presetId &&
    a.outline === props.outline &&
    a.showParts === props.showParts &&
    (a.crank?.angleDeg ?? null) === (props.crank?.angleDeg ?? null) &&
    a.overPicture === props.overPicture &&
    a.crankLengthMm === props.crankLengthMm
  );
}

const IDENTITY: NodeAttrs = { offsetX: 0, offsetY: 0, x: 0, y: 0, rotation: 0 };

export interface SceneEditing {
  selection: PointSelection;
  focused: boolean;
  guide: ArcGuide | null;
  /** The point pressed or dragged, for the drag cross. */
  pressed: number | null;
  measuring: boolean;
}

export interface SceneHooks {
  /** A kinematic point node was made (the controller binds its events). */
  pointNode(node: Konva.Circle, point: number): void;
  handleNode(node: Konva.Circle, key: string): void;
  hoverNode(node: Konva.Shape, title: () => string): void;
}

export class BikeScene {
  readonly groups: Record<string, Konva.Group> = {};
  readonly picture: Konva.Image;
  private readonly pools = new Map<string, Pool>();
  private readonly linkGroups = new Map<string, Konva.Group>();
  private readonly drivetrain: KonvaDrawTarget;
  private drawnDrivetrain: { props: OutlineDrivetrainProps; palette: PlotPalette } | null = null;
  private rotorClip = '';
  private frame: SceneFrame | null = null;

  constructor(
    private readonly stage: PlotStage,
    private readonly hooks: SceneHooks,
  ) {
    const { csys, frame, linkage, measurement } = stage.layers;
    const group = (parent: Konva.Container, name: string, attrs: Konva.ContainerConfig = {}) => {
      const g = new Konva.Group({ name, ...attrs });
      parent.add(g);
      this.groups[name] = g;
      return g;
    };
    this.picture = new Konva.Image({ name: 'Reference Picture', image: undefined, visible: false, listening: true });
    csys.add(this.picture);
    group(csys, 'Origin', { listening: false });
    group(csys, 'Outline Origin', { listening: true });

    group(frame, 'Front Tire');
    group(frame, 'Front Tire Mask', { globalCompositeOperation: 'destination-out' });
    group(frame, 'Shock');
    group(frame, 'Behind Frame Veil', { globalCompositeOperation: 'destination-out', opacity: 0.55 });
    group(frame, 'Ground');
    group(frame, 'Frame Elements');
    group(frame, 'BB Crosshair');
    group(frame, 'Shock Extension');
    group(frame, 'Front Axle Path');
    group(frame, 'Front Rotor');
    group(frame, 'Fork Outline');

    group(linkage, 'Rear Tire');
    group(linkage, 'Tire Mask', { globalCompositeOperation: 'destination-out' });
    group(linkage, 'Rear Rotor');
    group(linkage, 'DAQ');
    const drivetrain = group(linkage, 'Drivetrain');
    group(linkage, 'Point Paths');
    group(linkage, 'Shock Arc Guide', { listening: false });
    group(linkage, 'Notch Pocket');
    group(linkage, 'Slider');
    group(linkage, 'Link Outlines');
    group(linkage, 'Notch Collar');
    group(linkage, 'Slider Bushing');
    group(linkage, 'Slider Guide Line');
    const points = group(linkage, 'Points');
    for (const name of [
      'Frame Points',
      'Outline Handles',
      'Instant Center',
      'Chip Points',
      'Front Axle',
      'BB Point',
      'Fixed Link Points',
      'Draggable Link Points',
      'Point Centre',
    ]) {
      group(points, name);
    }
    group(measurement, 'Measure');
    group(measurement, 'Selection Box', { listening: false });
    this.drivetrain = konvaTarget(drivetrain, () => this.stage.scale, (n) => this.stage.track(n));
    this.buildOrigin();
  }

  /** The pool of a group (or of a named sub-group). */
  private pool(name: string, parent?: Konva.Container): Pool {
    let pool = this.pools.get(name);
    if (!pool) {
      pool = new Pool(parent ?? this.groups[name]!, this.stage);
      this.pools.set(name, pool);
    }
    return pool;
  }

  /** The sub-group of a link within a group, placed with the link's transform. */
  private linkGroup(parent: string, link: number): Konva.Group {
    const key = `${parent}/${link}`;
    let g = this.linkGroups.get(key);
    if (!g) {
      g = new Konva.Group({ name: `${parent} ${link === 0 ? 'Frame' : `Link ${link}`}` });
      this.groups[parent]!.add(g);
      this.linkGroups.set(key, g);
    }
    return g;
  }

  private buildOrigin(): void {
    const origin = this.groups['Origin']!;
    const s = this.stage.scale;
    const dot = new Konva.Circle({ x: 0, y: 0, fill: 'grey', ...screenSizes(s, { radius: 2 }) });
    const arrow = (to: Vec) =>
      new Konva.Arrow({
        points: [0, 0, to[0], -to[1]],
        stroke: 'grey',
        fill: 'grey',
        ...screenSizes(s, { stroke: LineWidth.THIN }),
        pointerLength: ORIGIN_ARROW_HEAD_PX / s,
        pointerWidth: ORIGIN_ARROW_HEAD_PX / s,
        pxPointer: ORIGIN_ARROW_HEAD_PX,
      });
    for (const node of [dot, arrow([ORIGIN_ARROW_MM, 0]), arrow([0, ORIGIN_ARROW_MM])]) {
      origin.add(node);
      this.stage.track(node);
    }
    const outlineOrigin = this.groups['Outline Origin']!;
    for (const pts of [
      [-GUIDE_CROSS_HALF_MM, 0, GUIDE_CROSS_HALF_MM, 0],
      [0, -GUIDE_CROSS_HALF_MM, 0, GUIDE_CROSS_HALF_MM],
    ]) {
      const line = new Konva.Line({ points: pts, stroke: 'grey', opacity: 0.3, listening: false, ...screenSizes(s, { stroke: LineWidth.THIN }) });
      outlineOrigin.add(line);
      this.stage.track(line);
    }
    const disc = new Konva.Circle({ name: 'Origin Disc', x: 0, y: 0, radius: 5, fill: 'grey' });
    outlineOrigin.add(disc);
    this.hooks.hoverNode(disc, () => 'Origin');
  }

  /** Where the bike layers' static bottom bracket is, in stage coordinates. */
  anchor(): Vec {
    const f = this.frame;
    if (!f) return [0, 0];
    const bb = f.outlines.staticPoints[PointId.BB]!;
    const t = this.stage.layers.frame.getTransform().point({ x: bb[0], y: -bb[1] });
    return [t.x, t.y];
  }

  get current(): SceneFrame | null {
    return this.frame;
  }

  update(f: SceneFrame, editing: SceneEditing): void {
    this.frame = f;
    const scale = this.stage.scale;
    const { palette, outlines: o } = f;
    const layerPlace = { rotation: (-f.ground.rotation * 180) / Math.PI, y: -f.ground.lift, x: 0 };
    setChanged(this.stage.layers.frame, layerPlace);
    setChanged(this.stage.layers.linkage, layerPlace);
    for (const pool of this.pools.values()) pool.begin();

    const path = (pool: Pool, key: string, data: string, style: PathStyle, extra: NodeAttrs = {}) => {
      if (!data) return null;
      const node = pool.get(key, () => new OutlinePath({ name: key }));
      setChanged(node, { ...outlinePathConfig(data, style, scale), x: 0, y: 0, rotation: 0, scaleX: 1, scaleY: 1, ...extra });
      return node;
    };
    const line = (pool: Pool, key: string, attrs: NodeAttrs) => {
      const node = pool.get(key, () => new Konva.Line<Konva.LineConfig>({ name: key }));
      setChanged(node, attrs);
      return node;
    };
    const circle = (pool: Pool, key: string, attrs: NodeAttrs) => {
      const node = pool.get(key, () => new Konva.Circle({ name: key }));
      setChanged(node, attrs);
      return node;
    };

    // Origin.
    this.groups['Origin']!.visible(!o.showOutline);
    this.groups['Outline Origin']!.visible(o.showOutline);
    const disc = this.groups['Outline Origin']!.findOne('.Origin Disc');
    if (disc) setChanged(disc, { ...bbDiscConfig([0, 0], palette), name: 'Origin Disc' });
    this.picture.visible(f.overPicture && !!this.picture.image());

    const linkFill = (link: number, fallback: string): PathStyle => {
      if (f.mode) {
        const st = linkStyle(link, f.mode, palette);
        return { fill: st.fill, stroke: st.stroke ?? palette.OUTLINE_STROKE, strokePx: LineWidth.THIN };
      }
      return { fill: fallback, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN };
    };
    const lightColours = f.mode === 'light' || f.mode === 'lightColor' || f.mode === 'lightColorFew';
    const stanchionColour = lightColours ? 'rgb(197, 200, 206)' : o.dualCrown ? palette.OUTLINE_STANCHION_SOLID : palette.OUTLINE_LINK_TINT;

    // Front tyre and its mask.
    const tyre = (poolName: string, t: typeof o.tyres.front) => {
      const pool = this.pool(poolName);
      if (t) {
        const ring = pool.get('tyre', () => new Konva.Ring({ name: 'tyre', innerRadius: 0, outerRadius: 0 }) as Konva.Shape);
        setChanged(ring, wheelConfig(t.center, t.outerRadius, t.innerRadius, palette));
      }
    };
    tyre('Front Tire', o.tyres.front);
    tyre('Rear Tire', o.tyres.rear);
    const forkParts = (pool: Pool, mask: boolean) => {
      if (!o.fork) return;
      const partFill = lightColours ? palette.OUTLINE_FRAME_SOLID : palette.OUTLINE_LINK_FILL;
      const style = (fill: string): PathStyle => (mask ? { fill: '#000' } : { fill, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN });
      path(pool, 'stanchions', o.stanchionPathData, style(stanchionColour));
      path(pool, 'lowers', o.fork.lowerPathData, style(partFill), { x: o.forkLowerOffset[0], y: -o.forkLowerOffset[1] });
      path(pool, 'crown', o.fork.crownPathData, style(partFill));
      if (o.fork.upperCrownPathData) path(pool, 'upperCrown', o.fork.upperCrownPathData, style(partFill));
    };
    forkParts(this.pool('Front Tire Mask'), true);

    // Shock.
    const shockPool = this.pool('Shock');
    // A shock body may come in several parts of one name: each keeps a node of its own.
    (o.shock?.shapes ?? []).forEach((s, i) => {
      const fill = s.kind === 'shock' ? palette.SHOCK : palette.SHOCK_SPRING;
      const place = screenPlacement(s.point, s.rotation, s.scaleY);
      path(shockPool, `${s.name} ${i}`, s.data, { fill, fillRule: 'evenodd' }, { x: place.x, y: place.y, rotation: place.rotationDeg, scaleY: place.scaleY });
    });

    // The veil behind the frame, and the ground.
    if (o.frame) path(this.pool('Behind Frame Veil'), 'veil', o.frame.pathData, { fill: '#000' });
    const groundPool = this.pool('Ground');
    f.ground.segments.forEach((seg, i) => line(groundPool, `ground${i}`, groundLineConfig(seg, palette, scale)));

    // Frame elements.
    const fe = this.pool('Frame Elements');
    o.frameChipLines.forEach((c, i) => line(fe, `chip${i}`, polylineConfig([c.from, c.to], palette.PATH, LineWidth.FULL, scale)));
    const wire = o.showOutline ? o.frameOutlineLines : o.wireLines;
    for (const w of wire) line(fe, `wire-${w.name}`, polylineConfig(w.points, palette.FRAME, LineWidth.FULL, scale, { dotted: w.dotted }));
    if (o.showOutline) {
      if (o.dropper) {
        path(fe, 'dropper', o.dropper.pathData, { fill: palette.OUTLINE_POCKET_TINT, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN });
        path(fe, 'dropperStanchion', o.dropper.stanchionPathData, { fill: stanchionColour, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN });
        path(fe, 'dropperCollar', o.dropper.collarPathData, { stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN });
      }
      if (o.frame) {
        const style = f.mode && lightColours ? linkFill(LinkId.FRAME, palette.OUTLINE_FRAME_TINT) : linkFill(-1, palette.OUTLINE_FRAME_TINT);
        path(fe, 'frame', o.frame.pathData, f.mode && lightColours ? style : { fill: palette.OUTLINE_FRAME_TINT, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN });
      }
      if (o.lowerHeadsetCup) path(fe, 'lowerCup', o.lowerHeadsetCup.pathData, { fill: palette.OUTLINE_FRAME_TINT, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN });
      const c = o.cockpit;
      if (c) {
        for (const key of ['headsetCup', 'steerer', 'spacers', 'stem', 'bar', 'grip'] as const) {
          const part = c[key];
          if (!part) continue;
          const fill = key === 'bar' || key === 'grip' ? palette.OUTLINE_FRAME_SOLID : palette.OUTLINE_FRAME_TINT;
          path(fe, `cockpit-${key}`, part.pathData, { fill, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN });
        }
      }
      if (o.saddle) path(fe, 'saddle', o.saddle.pathData, { fill: palette.OUTLINE_FRAME_TINT, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN });
    }

    // BB crosshair, carried by the bottom bracket's link.
    const bbOwner = f.owners.get(PointId.BB) ?? 0;
    const bbShape = o.linkShapes.find((s) => s.linkIdx === bbOwner);
    const cross = this.linkGroup('BB Crosshair', 0);
    setChanged(cross, bbShape ? linkPlacement(bbShape) : IDENTITY);
    const crossPool = this.pool('BB Crosshair/0', cross);
    const bb = o.staticPoints[PointId.BB]!;
    if (o.showOutline) {
      line(crossPool, 'h', { ...polylineConfig([[bb[0] - GUIDE_CROSS_HALF_MM, bb[1]], [bb[0] + GUIDE_CROSS_HALF_MM, bb[1]]], palette.PATH, LineWidth.THIN, scale), opacity: 0.3 });
      line(crossPool, 'v', { ...polylineConfig([[bb[0], bb[1] - GUIDE_CROSS_HALF_MM], [bb[0], bb[1] + GUIDE_CROSS_HALF_MM]], palette.PATH, LineWidth.THIN, scale), opacity: 0.3 });
    }

    // Shock extension (yoke).
    const yoke = o.shock?.yoke;
    if (yoke) {
      const ext = this.pool('Shock Extension');
      if (o.showOutline) {
        const place = screenPlacement(yoke.point, yoke.rotation, yoke.scaleY);
        path(ext, 'yoke', yoke.pathData, { fill: stanchionColour, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN }, { x: place.x, y: place.y, rotation: place.rotationDeg, scaleY: place.scaleY });
        circle(ext, 'yokePivot', { ...screen(yoke.point), radius: yoke.pivotRadius, fill: palette.OUTLINE_PIVOT_FILL, listening: false });
      } else {
        line(ext, 'yokeLine', polylineConfig([yoke.point, yoke.mount], palette.PATH, LineWidth.FAT, scale));
      }
    }

    // Front axle path, front rotor, fork.
    line(this.pool('Front Axle Path'), 'path', polylineConfig([f.staticFrontAxle, f.frontAxle], palette.PATH, LineWidth.HALF, scale, { dotted: true }));
    const rotorStyle: PathStyle = { stroke: palette.OUTLINE_FRAME_TINT, strokePx: LineWidth.THIN, fill: palette.OUTLINE_FRAME_TINT, fillRule: 'evenodd' };
    if (o.rotors.front) path(this.pool('Front Rotor'), 'rotor', o.rotors.front.pathData, rotorStyle, screen(o.rotors.front.center));
    forkParts(this.pool('Fork Outline'), false);

    // Links: tyre masks, outlines, points.
    const linkShapes = o.drawOrderedLinkShapes;
    const maskOf = new Set<string>();
    for (const shape of linkShapes) {
      const place = linkPlacement(shape);
      const mask = this.linkGroup('Tire Mask', shape.linkIdx);
      setChanged(mask, place);
      const maskPool = this.pool(`Tire Mask/${shape.linkIdx}`, mask);
      const outline = o.linkOutlines?.get(shape.linkIdx);
      if (outline) path(maskPool, 'plate', outline.pathData, { fill: '#000' });
      else line(maskPool, 'hull', polylineConfig(shape.outline, '#000', LineWidth.LINK_OUTLINE, scale, { closed: true, fill: '#000' }));
      maskOf.add(`${shape.linkIdx}`);

      const g = this.linkGroup('Link Outlines', shape.linkIdx);
      setChanged(g, place);
      const lp = this.pool(`Link Outlines/${shape.linkIdx}`, g);
      if (outline) {
        path(lp, 'plate', outline.pathData, linkFill(shape.linkIdx, palette.OUTLINE_LINK_TINT));
      } else {
        const fill = f.mode ? linkStyle(shape.linkIdx, f.mode, palette).fill : palette.LINK_FILL;
        line(lp, 'hull', polylineConfig(shape.outline, palette.LINK_OUTLINE, LineWidth.LINK_OUTLINE, scale, { closed: true, fill }));
      }
      shape.chipLines.forEach((c, i) => line(lp, `chip${i}`, polylineConfig([c.from, c.to], palette.PATH, LineWidth.FULL, scale)));
      shape.chipPoints.forEach((p, i) => circle(lp, `chipPoint${i}`, chipPointConfig(p, palette, scale)));
      if (o.showOutline) {
        for (const p of shape.points) {
          const at = o.staticPoints[p];
          if (isFiniteVec(at)) circle(lp, `pivot${p}`, pivotConfig(at, o.pivotDiameter(p), palette.OUTLINE_PIVOT_FILL, f.overPicture));
        }
      }
    }
    for (const [key, g] of this.linkGroups) {
      const [parent, link] = key.split('/');
      if ((parent === 'Tire Mask' || parent === 'Link Outlines') && !maskOf.has(link!)) g.visible(false);
      else g.visible(true);
    }

    // Sensor, rotors, drivetrain.
    const daq = this.pool('DAQ');
    for (const s of o.sensor) {
      const place = screenPlacement(s.point, s.rotation);
      const fill = s.name === 'daqBody' ? palette.OUTLINE_LINK_FILL : stanchionColour;
      path(daq, s.name, s.data, { fill, stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN }, { x: place.x, y: place.y, rotation: place.rotationDeg });
    }
    const rear = o.rotors.rear;
    const rearRotor = this.groups['Rear Rotor']!;
    if (rear) {
      const r = rear.clipOutsideRadius ?? 0;
      const c = screen(rear.center);
      const clip = `${c.x} ${c.y} ${r}`;
      if (clip !== this.rotorClip) {
        this.rotorClip = clip;
        rearRotor.clipFunc((ctx) => {
          ctx.beginPath();
          ctx.rect(c.x - 2000, c.y - 2000, 4000, 4000);
          ctx.arc(c.x, c.y, r, 0, Math.PI * 2, true);
          ctx.closePath();
        });
      }
      path(this.pool('Rear Rotor'), 'rotor', rear.pathData, rotorStyle, screen(rear.center));
    }
    if (!sameDrivetrain(this.drawnDrivetrain, f.drivetrain, palette)) {
      this.drivetrain.clear();
      drawOutlineDrivetrain(this.drivetrain, f.drivetrain, palette);
      this.drivetrain.end();
      this.drawnDrivetrain = { props: f.drivetrain, palette };
    }

    // Paths of points.
    const pp = this.pool('Point Paths');
    for (const [p, pts] of f.pointPaths) if (pts.length > 1) line(pp, `path${p}`, polylineConfig(pts, palette.PATH, LineWidth.THIN, scale, { dotted: true }));

    // Shock arc guide.
    const guidePool = this.pool('Shock Arc Guide');
    if (editing.guide) line(guidePool, 'arc', polylineConfig(guideArc(editing.guide.pin, editing.guide.free, editing.guide), palette.MEASURE, LineWidth.THIN, scale, { dotted: true }));

    // Slider.
    this.drawSlider(f, path, line, linkFill, stanchionColour);

    // Points.
    this.drawPoints(f, editing, circle, line);

    for (const pool of this.pools.values()) pool.end();
  }

  private drawSlider(
    f: SceneFrame,
    path: (pool: Pool, key: string, data: string, style: PathStyle, extra?: NodeAttrs) => OutlinePath | null,
    line: (pool: Pool, key: string, attrs: NodeAttrs) => Konva.Line,
    linkFill: (link: number, fallback: string) => PathStyle,
    stanchion: string,
  ): void {
    const { outlines: o, palette } = f;
    const scale = this.stage.scale;
    const placement = o.sliderPlacement;
    const link2 = o.linkShapes.find((s) => s.linkIdx === LinkId.L2);
    const motion = (m: { about: Vec; rot: number; disp: Vec }): NodeAttrs => ({
      offsetX: m.about[0],
      offsetY: -m.about[1],
      x: m.about[0] + m.disp[0],
      y: -(m.about[1] + m.disp[1]),
      rotation: (-m.rot * 180) / Math.PI,
    });
    const pocket = this.linkGroup('Notch Pocket', LinkId.L2);
    const collar = this.linkGroup('Notch Collar', LinkId.L2);
    setChanged(pocket, link2 ? linkPlacement(link2) : IDENTITY);
    setChanged(collar, link2 ? linkPlacement(link2) : IDENTITY);
    const tube = this.linkGroup('Slider', 1);
    const block = this.linkGroup('Slider', 2);
    if (placement) {
      setChanged(tube, motion(placement.tube));
      setChanged(block, motion(placement.block));
    }
    const outline = o.sliderOutline;
    const thin = { stroke: palette.OUTLINE_STROKE, strokePx: LineWidth.THIN };
    if (outline) {
      const ref = o.slider?.geometry.sliderRef;
      path(this.pool('Slider/1', tube), ref === 1 ? 'stanchion' : 'rail', outline.tubePathData, { fill: ref === 1 ? palette.OUTLINE_STANCHION_SOLID : stanchion, ...thin });
      if (outline.block) {
        const bp = this.pool('Slider/2', block);
        path(bp, 'block', outline.block.pathData, { fill: palette.OUTLINE_LINK_FILL, ...thin });
        path(bp, 'blockSeals', outline.block.sealPathData, thin);
      }
      if (outline.notch) {
        path(this.pool('Notch Pocket/2', pocket), 'pocket', outline.notch.pocketPathData, { fill: palette.OUTLINE_POCKET_TINT, ...thin });
        const cp = this.pool('Notch Collar/2', collar);
        path(cp, 'collar', outline.notch.collarPathData, { ...linkFill(-1, palette.OUTLINE_LINK_FILL), fill: palette.OUTLINE_LINK_FILL });
        path(cp, 'collarSeal', outline.notch.collarSealPathData, thin);
      }
    } else if (o.slider && o.wireframeTubeEnd) {
      const g = o.slider.geometry;
      line(this.pool('Slider/1', tube), 'tube', polylineConfig([g.pin, o.wireframeTubeEnd], palette.LINK_OUTLINE, LineWidth.FAT, scale));
      const bushing = this.pool('Slider Bushing');
      o.sliderBushing?.lines.forEach((l, i) => line(bushing, `bushing${i}`, polylineConfig(l, palette.LINK_OUTLINE, LineWidth.HALF, scale)));
    }
    if (f.sliderGuide) line(this.pool('Slider Guide Line'), 'guide', polylineConfig(f.sliderGuide, palette.PATH, LineWidth.THIN, scale, { dotted: true }));
  }

  private drawPoints(
    f: SceneFrame,
    editing: SceneEditing,
    circle: (pool: Pool, key: string, attrs: NodeAttrs) => Konva.Circle,
    line: (pool: Pool, key: string, attrs: NodeAttrs) => Konva.Line,
  ): void {
    const { outlines: o, palette } = f;
    const scale = this.stage.scale;

    // Geometry points of the frame, fading with the pointer.
    const fp = this.pool('Frame Points');
    for (const v of o.visibleFramePoints) {
      if (!isFiniteVec(v.point)) continue;
      const node = circle(fp, v.key, { ...framePointConfig(v.point, palette, scale), name: v.key });
      if (!node.getAttr('hooked')) {
        node.setAttr('hooked', true);
        this.hooks.hoverNode(node, () => v.label);
      }
      this.stage.fade(node, v.fades ? GEOMETRY_POINT_FADE : null);
    }

    // Outline handles.
    const hp = this.pool('Outline Handles');
    if (!f.readonly && !editing.measuring && o.frame) {
      const frame = o.frame;
      const handles: [string, Vec][] = [
        ['seatKink', frame.tubes.seatTube.kink],
        ['topTubeJunction', frame.topTubeJunction],
        ['headTop', frame.headJunctions.topTube],
        ['headDown', frame.headJunctions.downTube],
        ...frame.tubes.topTube.kinks.map((k, i): [string, Vec] => [`kink:topTube:${i}`, k]),
        ...frame.tubes.downTube.kinks.map((k, i): [string, Vec] => [`kink:downTube:${i}`, k]),
      ];
      for (const [key, at] of handles) {
        if (!isFiniteVec(at)) continue;
        const node = circle(hp, key, handleConfig(at, palette, scale));
        if (!node.getAttr('hooked')) {
          node.setAttr('hooked', true);
          this.hooks.handleNode(node, key);
        }
        if (!node.isDragging()) node.position(screen(at));
        this.stage.fade(node, HANDLE_FADE);
      }
    }

    // Instant centre.
    const ic = this.pool('Instant Center');
    if (f.settings.showInstantCenter && f.instantCentre) {
      const cfg = instantCentreConfig(f.instantCentre, palette);
      const ring = circle(ic, 'ring', cfg.ring);
      if (!ring.getAttr('hooked')) {
        ring.setAttr('hooked', true);
        this.hooks.hoverNode(ring, () => 'Instant Center');
      }
      circle(ic, 'dot', cfg.dot);
    }

    // Chip points of the frame (not over a picture).
    const cp = this.pool('Chip Points');
    if (!f.overPicture) o.frameChipLines.forEach((c, i) => circle(cp, `chip${i}`, chipPointConfig(c.to, palette, scale)));

    // Front axle.
    circle(this.pool('Front Axle'), 'axle', { ...kinematicPointConfig(f.frontAxle, palette, scale, { selected: false, primary: false, draggable: false, overPicture: f.overPicture }), listening: false });

    // Bottom bracket, unless a link carries it.
    const bbPool = this.pool('BB Point');
    if (!f.bbOnLink) {
      const node = circle(bbPool, 'bb', { ...kinematicPointConfig(o.staticPoints[PointId.BB]!, palette, scale, { selected: false, primary: false, draggable: false, overPicture: f.overPicture }) });
      if (!node.getAttr('hooked')) {
        node.setAttr('hooked', true);
        this.hooks.hoverNode(node, () => 'Point: BB');
      }
    }

    // Kinematic points in their links' groups.
    const shapes = new Map(o.linkShapes.map((s) => [s.linkIdx, s]));
    const placeOf = (link: number) => (link === 0 ? IDENTITY : shapes.has(link) ? linkPlacement(shapes.get(link)!) : IDENTITY);
    const focusSel = editing.focused ? editing.selection : { primary: null, points: [] as number[] };
    for (const [point, link] of f.owners) {
      if (point === PointId.BB && !f.bbOnLink) continue;
      const at = o.staticPoints[point];
      if (!isFiniteVec(at)) continue;
      const draggable = f.draggable.includes(point);
      const parent = draggable ? 'Draggable Link Points' : 'Fixed Link Points';
      const g = this.linkGroup(parent, link);
      setChanged(g, placeOf(link));
      const pool = this.pool(`${parent}/${link}`, g);
      const key = `p${point}`;
      const node = pool.get(key, () => {
        const c = new Konva.Circle({ name: `Point ${point}` });
        c.setAttr('point', point);
        return c;
      }) as Konva.Circle;
      const attrs = kinematicPointConfig(at, palette, scale, {
        selected: focusSel.points.includes(point),
        primary: focusSel.primary === point,
        draggable,
        overPicture: false,
      });
      if (f.overPicture) attrs.fill = scaleAlpha(String(attrs.fill), OVER_PICTURE_POINT_ALPHA);
      if (node.isDragging()) delete attrs.x, delete attrs.y;
      setChanged(node, attrs);
      if (!node.getAttr('hooked')) {
        node.setAttr('hooked', true);
        this.hooks.pointNode(node, point);
      }
      if (f.overPicture) circle(pool, `${key}dot`, centreDotConfig(at));
    }
    for (const [key, g] of this.linkGroups) {
      const [parent, link] = key.split('/');
      if (parent !== 'Draggable Link Points' && parent !== 'Fixed Link Points') continue;
      const used = [...f.owners].some(([p, l]) => `${l}` === link && (f.draggable.includes(p) === (parent === 'Draggable Link Points')));
      g.visible(used);
    }

    // Drag cross lines while a point is pressed or dragged.
    const centre = this.pool('Point Centre');
    const pressed = editing.pressed;
    if (pressed !== null) {
      const link = f.owners.get(pressed) ?? 0;
      const at = o.staticPoints[pressed];
      const shape = shapes.get(link);
      if (isFiniteVec(at)) {
        const shown = shape ? applyPlacement(shape, at) : at;
        const c = dragCrossConfig(shown, palette, scale);
        line(centre, 'h', c.h);
        line(centre, 'v', c.v);
      }
    }
    void PointRadius;
  }
}

/** Where a link's transform takes a static point (model coordinates). */
export function applyPlacement(shape: Pick<LinkShape, 'rotationPoint' | 'transform'>, p: Vec): Vec {
  const { rot, disp } = shape.transform;
  const r = shape.rotationPoint;
  const dx = p[0] - r[0];
  const dy = p[1] - r[1];
  return [r[0] + dx * Math.cos(rot) - dy * Math.sin(rot) + disp[0], r[1] + dx * Math.sin(rot) + dy * Math.cos(rot) + disp[1]];
}
