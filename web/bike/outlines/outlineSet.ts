// The outline set of the drawn bike: every part's outline from the selected
// bike, size, travel state and plot settings. Each part keeps its last
// inputs and answer, so a change rebuilds only the parts whose inputs
// changed; link and slider shapes are built from the static pose and only
// re-placed per travel state. A part whose generator throws falls back to
// its wireframe lines, and the failure is reported once per bike and part.
import { Toaster, deepEqual, errorMessage, type ToasterApi } from '@/shared';
import { LinkId, LinkageType, PointId, type BikeDefinition, type OutlineSize } from '@/bike/schema';
import type { DrivetrainPose, FrameFallback, TravelSweep } from '@/bike/solver';
import { dedupePivots, isFiniteVec, shapePath, sliderPlacement, type Bushing, type Pivot, type RigidMotion, type Vec } from '../shapes';
import { cockpitOutline, type CockpitOutline } from './cockpit';
import { sprocketsOf, type Sprockets } from './drivetrain';
import { forkLowerOffset, forkOutline, stanchionShape, type ForkOutline } from './fork';
import { frameOutline, lowerHeadsetCup, type CupOutline, type FrameOutline } from './frame';
import {
  frameGeometry,
  framePoints,
  visibleFramePoints,
  wireLines,
  type FramePoints,
  type FramePointView,
  type WireLine,
} from './framePoints';
import {
  chipLinesOf,
  drawOrderedLinkShapes,
  frameCarriedPoints,
  linkList,
  linkOutlineOf,
  linkPivots,
  linkPlate,
  linkShape,
  linkSpan,
  linkTransform,
  LONG_LINK_SPAN_MM,
  type ChipLine,
  type LinkOutline,
  type LinkShape,
} from './links';
import { drawnChip, frameMountedPoints, pivotDiameterOf, pivotRecord, railMountPoint, runSettings, type PivotContext } from './pivots';
import { dropperOutline, saddleOutline, seatpostFit, type DropperOutline, type SaddleOutline, type SeatpostFit } from './seatpost';
import { shockDrawing, sensorShapes, type SensorShape, type ShockDrawing } from './shockShapes';
import { sliderParts, wireframeTubeEnd, type SliderOutline, type SliderParts } from './sliderParts';
import { frontAxleAt, rotorDrawings, tyre, wheelRadii, type RotorDrawing, type Tyre } from './wheels';

/** The plot settings the outlines follow. */
export interface OutlinePlotSettings {
  wireframe: boolean;
  showSeatpost: boolean;
  showRotors: boolean;
  showDrivetrainParts: boolean;
  showCrank: boolean;
}

export const DEFAULT_OUTLINE_PLOT_SETTINGS: Readonly<OutlinePlotSettings> = {
  wireframe: false,
  showSeatpost: true,
  showRotors: true,
  showDrivetrainParts: true,
  showCrank: true,
};

export interface OutlineInput {
  /** Names the bike in failure reports (its display uid). */
  bikeKey: string;
  bike: BikeDefinition;
  settings: OutlinePlotSettings;
  /** The bike's travel sweep; state 0 is the static pose. Null: the bike's own points, unmoved. */
  sweep: TravelSweep | null;
  /** The shown travel state. */
  state: number;
  /** Front travel shown, as a fraction of the fork's travel. */
  frontTravel: number;
  /** Attachments the solver runs as the frame. */
  invalidAttachments?: readonly FrameFallback[];
  pose?: DrivetrainPose | null;
  /** Active gear, 1 = the largest cog. */
  gear?: number;
}

export interface OutlineSet {
  /** True unless the wireframe setting is on; every outline below is null while it is off. */
  showOutline: boolean;
  framePoints: FramePoints;
  visibleFramePoints: FramePointView[];
  /** The 20 points of the static pose and of the shown state. */
  staticPoints: Vec[];
  shownPoints: Vec[];
  /** The whole wireframe drawing of the frame. */
  wireLines: WireLine[];
  /** In outline mode, the wireframe lines of the parts that have no outline. */
  frameOutlineLines: WireLine[];
  frame: FrameOutline | null;
  lowerHeadsetCup: CupOutline | null;
  cockpit: CockpitOutline | null;
  seatpostFit: SeatpostFit | null;
  /** The fit warnings, while the seatpost is drawn. */
  dropperWarnings: string[];
  dropper: DropperOutline | null;
  saddle: SaddleOutline | null;
  fork: ForkOutline | null;
  dualCrown: boolean;
  forkLowerOffset: Vec;
  stanchionPathData: string;
  frameChipLines: ChipLine[];
  linkShapes: LinkShape[];
  drawOrderedLinkShapes: LinkShape[];
  /** Plate outlines by link (null in wireframe). */
  linkOutlines: Map<number, LinkOutline> | null;
  slider: SliderParts | null;
  sliderOutline: SliderOutline | null;
  sliderPlacement: { tube: RigidMotion; block: RigidMotion } | null;
  wireframeTubeEnd: Vec | null;
  sliderBushing: Bushing | null;
  shock: ShockDrawing | null;
  sensor: SensorShape[];
  frontAxle: Vec;
  tyres: { front: Tyre | null; rear: Tyre | null };
  rotors: { front: RotorDrawing | null; rear: RotorDrawing | null };
  sprockets: Sprockets;
  pivotDiameter(point: number): number;
}

export const OUTLINES_FEATURE = 'Outlines';
export const outlineFailedMessage = (part: string) => `The ${part} outline could not be built`;

/** The largest number of bike and part pairs whose failure is remembered as reported. */
const REPORTED_LIMIT = 1024;

/** Reports a part's failure once per bike and part. */
export function createFailureReporter(logger: Pick<ToasterApi, 'emit'> = Toaster) {
  const reported = new Set<string>();
  return (bikeKey: string, part: string, err: unknown): void => {
    const key = `${bikeKey}\u0000${part}`;
    if (reported.has(key)) return;
    if (reported.size >= REPORTED_LIMIT) reported.clear();
    reported.add(key);
    logger.emit(outlineFailedMessage(part), 'error', {
      feature: OUTLINES_FEATURE,
      additionalData: { part, bike: bikeKey, error: errorMessage(err) },
    });
  };
}

/** Last inputs and answer per part: a part is rebuilt only when its inputs differ. */
class PartMemo {
  private readonly entries = new Map<string, { inputs: unknown; value: unknown }>();

  get<T>(part: string, inputs: unknown, build: () => T): T {
    const hit = this.entries.get(part);
    if (hit && deepEqual(hit.inputs, inputs)) return hit.value as T;
    const value = build();
    this.entries.set(part, { inputs, value });
    return value;
  }

  /** Forgets parts no longer drawn (links of another linkage). */
  keepOnly(parts: ReadonlySet<string>): void {
    for (const key of this.entries.keys()) if (!parts.has(key)) this.entries.delete(key);
  }
}

export interface OutlineBuilderOptions {
  logger?: Pick<ToasterApi, 'emit'>;
}

/** The 20 points of a sweep state, or the bike's own points when the state is missing or not finite. */
function statePoints(sweep: TravelSweep | null, state: number, fallback: readonly Vec[]): Vec[] {
  const pts = sweep?.points[state];
  if (pts && pts.length === fallback.length && pts.every((p) => isFiniteVec(p))) return pts.map((p): Vec => [p[0], p[1]]);
  return fallback.map((p): Vec => [p[0], p[1]]);
}

const NO_MOTION = (about: Vec): RigidMotion => ({ about, rot: 0, disp: [0, 0] });

/**
 * A builder of outline sets. Keep one per drawn bike (or canvas): it holds
 * each part's last inputs and answer.
 */
export function createOutlineBuilder(options: OutlineBuilderOptions = {}): (input: OutlineInput) => OutlineSet {
  const memo = new PartMemo();
  const report = createFailureReporter(options.logger);
  let last: OutlineSet | null = null;

  return (input) => {
    const next = buildSet(input);
    if (last) {
      // Values equal to the last set's stay the same objects, so that their
      // users can tell by identity what changed.
      const keep = next as unknown as Record<string, unknown>;
      const before = last as unknown as Record<string, unknown>;
      for (const key of Object.keys(keep)) {
        if (typeof keep[key] !== 'function' && deepEqual(before[key], keep[key])) keep[key] = before[key];
      }
    }
    last = next;
    return next;
  };

  function buildSet(input: OutlineInput): OutlineSet {
    const { bike, settings } = input;
    const info = bike.solverInfo;
    /** A part's answer from its inputs; a throw is reported and answers the fallback. */
    const part = <T>(name: string, inputs: unknown, make: () => T, fallback: T): T =>
      memo.get(name, inputs, () => {
        try {
          return make();
        } catch (err) {
          report(input.bikeKey, name, err);
          return fallback;
        }
      });

    const bikePoints = bike.points as Vec[];
    const staticPoints = statePoints(input.sweep, 0, bikePoints);
    const state = Math.max(0, Math.min(Math.round(input.state) || 0, (input.sweep?.points.length ?? 1) - 1));
    const shownPoints = statePoints(input.sweep, state, staticPoints);
    const geometry = frameGeometry(bike);
    const fp = framePoints(geometry);
    const bb = staticPoints[PointId.BB]!;
    const runs = runSettings(info, input.invalidAttachments);
    const railMount = railMountPoint(info);
    const ctx: PivotContext = { bike, settings: runs, railMount, points: staticPoints };
    const record = (point: number): Pivot => pivotRecord(point, ctx);
    const mounted = frameMountedPoints(runs);
    const size: OutlineSize = bike.outline.sizes[bike.selectedSize] ?? {};
    const showOutline = !settings.wireframe;
    const outlined = new Set<string>();
    const use = (name: string) => outlined.add(name);

    // The front of the bike.
    let frame: FrameOutline | null = null;
    let cup: CupOutline | null = null;
    let fork: ForkOutline | null = null;
    let cockpit: CockpitOutline | null = null;
    let dropper: DropperOutline | null = null;
    let saddle: SaddleOutline | null = null;
    const fit = part(
      'seatpost fit',
      { stTop: fp.stTop, saddle: fp.saddle, dropper: size.dropper, model: bike.outline.dropperModel, d: bike.outline.seatpostDiameter },
      () => seatpostFit({ stTop: fp.stTop, saddle: fp.saddle, dropper: size.dropper, model: bike.outline.dropperModel, diameter: bike.outline.seatpostDiameter }),
      null,
    );
    use('seatpost fit');
    if (showOutline) {
      const bbOnFrame = mounted.includes(PointId.BB);
      const frameInputs = {
        points: fp,
        bb,
        bbPivot: record(PointId.BB),
        bbOnFrame,
        framePivots: dedupePivots(mounted.map(record)),
        tubes: bike.outline.tubes,
        // The dropper is no input of the frame.
        size: { ...size, dropper: undefined },
      };
      frame = part('frame', frameInputs, () => frameOutline(frameInputs), null);
      cup = part('lower headset cup', fp, () => lowerHeadsetCup(fp), null);
      fork = part('fork', { fp, travel: info.forkTravel }, () => forkOutline(fp, info.forkTravel), null);
      const cockpitInputs = { points: fp, stemStack: geometry.stemStack, upperHeadset: geometry.upperHeadset, crownFace: fork?.upperCrownFace ?? null };
      cockpit = part('cockpit', cockpitInputs, () => cockpitOutline(cockpitInputs), null);
      if (settings.showSeatpost && fit) {
        const dropperInputs = { stTop: fp.stTop, saddle: fp.saddle, fit, diameter: bike.outline.seatpostDiameter };
        dropper = part('dropper', dropperInputs, () => dropperOutline(dropperInputs), null);
        const placed = dropper;
        saddle = placed ? part('saddle', { headTop: placed.headTop, rail: placed.railDirection }, () => saddleOutline(placed), null) : null;
      }
      for (const name of ['frame', 'lower headset cup', 'fork', 'cockpit', 'dropper', 'saddle']) use(name);
    }
    const lines = wireLines(fp, bb);
    const missing = new Set<string>();
    if (showOutline) {
      if (!frame) missing.add('frame');
      if (!cockpit) missing.add('cockpit');
      if (!cup) missing.add('lowerHeadset');
      if (!fork) missing.add('fork');
      if (!dropper || !settings.showSeatpost) missing.add('saddle');
    }
    const lowerOffset: Vec = fork ? forkLowerOffset(fork, input.frontTravel, info.forkTravel) : [0, 0];
    const stanchions = fork ? part('stanchions', { fork, lowerOffset }, () => shapePath(stanchionShape(fork!, lowerOffset)), '') : '';
    if (fork) use('stanchions');

    // The links, in the static pose.
    const selectedChip = info.chipConfigs[info.selectedChip] ?? info.chipConfigs[0]!;
    const defs = linkList(info, runs);
    const frameChipLines = chipLinesOf(frameCarriedPoints(runs), staticPoints, selectedChip).chipLines;
    const shapes = defs.map((def) => linkShape(def, staticPoints, selectedChip, linkTransform(input.sweep, state, def.link)));

    const slider = info.linkageType !== LinkageType.SINGLE ? info.sliderRef : 0;
    const link2 = defs.find((d) => d.link === LinkId.L2);
    let sliderPartsValue: SliderParts | null = null;
    if (slider === 1 || slider === 2) {
      const link2Pivots = link2 ? linkPivots(link2, record) : [];
      const sliderInputs = {
        sliderRef: slider,
        points: staticPoints,
        sweep: input.sweep,
        blockPivot: record(PointId.L2_L3),
        pinPivot: record(PointId.L3_FR),
        link2Pivots,
        link2Hull: shapes.find((s) => s.linkIdx === LinkId.L2)?.outline ?? [],
        link2Bb: link2?.points.some((p) => p.point === PointId.BB) ? record(PointId.BB) : null,
      };
      sliderPartsValue = part('slider', sliderInputs, () => sliderParts(sliderInputs), null);
      use('slider');
    }

    // Spans decide short and long links and the two stays.
    const plated = defs.filter((d) => !(slider !== 0 && d.link === LinkId.L3));
    const notch = slider === 1 ? (sliderPartsValue?.notch ?? null) : null;
    const pivotsOf = new Map(plated.map((d) => [d.link, linkPivots(d, record)]));
    const spans = new Map(
      plated.map((d) => {
        const own = pivotsOf.get(d.link)!;
        return [d.link, linkSpan(d.link === LinkId.L2 && notch ? [...own, ...notch.notchPivots] : own)];
      }),
    );
    const isLong = (link: number) => (spans.get(link) ?? 0) > LONG_LINK_SPAN_MM;
    const stays = [...spans]
      .filter(([link]) => isLong(link))
      .sort((a, b) => b[1] - a[1])
      .slice(0, 2)
      .map(([link]) => link);

    let linkOutlines: Map<number, LinkOutline> | null = null;
    if (showOutline) {
      linkOutlines = new Map();
      for (const def of plated) {
        const name = `link ${def.link}`;
        use(name);
        if (def.link === LinkId.L2 && slider === 1) {
          if (notch) linkOutlines.set(def.link, linkOutlineOf(notch.plate, isLong(def.link)));
          continue;
        }
        const carries = (point: number) => def.points.some((p) => p.point === point);
        const plateInputs = {
          pivots: pivotsOf.get(def.link)!,
          isLong: isLong(def.link),
          isStay: stays.includes(def.link),
          isBrake: def.link === LinkId.BRAKE1 || def.link === LinkId.BRAKE2,
          rearAxle: carries(PointId.REAR_WHEEL) ? staticPoints[PointId.REAR_WHEEL]! : null,
          frameMounted: def.points.filter((p) => mounted.includes(p.point)).map((p) => staticPoints[p.point]!),
          bb: carries(PointId.BB) ? record(PointId.BB) : null,
        };
        const outline = part(name, plateInputs, () => linkOutlineOf(linkPlate(plateInputs), plateInputs.isLong), null);
        if (outline) linkOutlines.set(def.link, outline);
      }
    }

    // The shock, sensor, wheels and sprockets of the shown state.
    const chip = drawnChip(info);
    const shockInputs = {
      start: shownPoints[PointId.SHOCK_START]!,
      end: shownPoints[PointId.SHOCK_END]!,
      eyeToEye: info.shockLength + chip.shockLength,
      stroke: info.shockStroke + chip.shockStroke,
      extension: info.shockExtLength,
      pull: info.usesPullShock === 1,
      flip: info.shockFlip,
      mirror: info.shockMirror,
      model: bike.outline.shockModel,
    };
    const shock = part('shock', shockInputs, () => shockDrawing(shockInputs), null);
    use('shock');
    const sensorInputs = [shownPoints[PointId.DAQ1]!, shownPoints[PointId.DAQ2]!, info.daqLength, info.daqStroke] as const;
    const sensor = info.usesDAQ === 1 ? part('sensor', sensorInputs, () => sensorShapes(...sensorInputs), []) : [];
    use('sensor');

    const radii = wheelRadii(bike);
    const frontAxle = frontAxleAt(fp.frontWheel, geometry.hta, input.frontTravel, info.forkTravel);
    const rearAxle = shownPoints[PointId.REAR_WHEEL]!;
    const sprockets = sprocketsOf({
      pose: input.pose ?? null,
      points: shownPoints,
      drivetrain: bike.drivetrainInfo,
      solver: info,
      gear: input.gear ?? 1,
    });
    const rotors =
      showOutline && settings.showRotors
        ? rotorDrawings({
            size: bike.outline.rotorSize,
            frontAxle,
            rearAxle,
            cassette: bike.drivetrainInfo.cassetteSize,
            firstCogRadius: sprockets.cassette[0]?.radius,
          })
        : { front: null, rear: null };

    memo.keepOnly(outlined);
    return {
      showOutline,
      framePoints: fp,
      visibleFramePoints: visibleFramePoints(fp),
      staticPoints,
      shownPoints,
      wireLines: lines,
      frameOutlineLines: lines.filter((l) => missing.has(l.name)),
      frame,
      lowerHeadsetCup: cup,
      cockpit,
      seatpostFit: fit,
      dropperWarnings: dropper && fit ? fit.warnings : [],
      dropper,
      saddle,
      fork,
      dualCrown: fork?.config.dualCrown ?? false,
      forkLowerOffset: lowerOffset,
      stanchionPathData: stanchions,
      frameChipLines,
      linkShapes: shapes,
      drawOrderedLinkShapes: drawOrderedLinkShapes(shapes, isLong),
      linkOutlines,
      slider: sliderPartsValue,
      sliderOutline: showOutline ? (sliderPartsValue?.outline ?? null) : null,
      sliderPlacement:
        sliderPartsValue && input.sweep && input.sweep.points.length > 0
          ? sliderPlacement(sliderPartsValue.geometry, staticPoints, input.sweep, state)
          : sliderPartsValue
            ? { tube: NO_MOTION(sliderPartsValue.geometry.pin), block: NO_MOTION(sliderPartsValue.geometry.pin) }
            : null,
      wireframeTubeEnd: sliderPartsValue ? wireframeTubeEnd(sliderPartsValue) : null,
      sliderBushing: sliderPartsValue?.bushing ?? null,
      shock,
      sensor,
      frontAxle,
      tyres: { front: tyre(frontAxle, radii.front), rear: tyre(rearAxle, radii.rear) },
      rotors,
      sprockets,
      pivotDiameter: (point: number) => pivotDiameterOf(point, bike, runs, railMount),
    };
  }
}
