// What the canvas shows, as reactive values over the open-bike store, the
// plot settings and the solver: the travel sweep of the active bike (or the
// static fallback), the shown state, the drivetrain sag and pose, the
// outlines, palette, ground and warnings, gathered into one scene frame that
// the controller draws.
import { computed, shallowRef, watch, type ComputedRef, type ShallowRef } from 'vue';
import { Toaster, type ToasterApi } from '@/shared';
import { PointId, type BikeDefinition } from '@/bike/schema';
import { fixedLengthPairs, type FixedLengthPair } from '@/bike/recompute';
import { reportSolverFailure, solverErrorInput, type DrivetrainPose, type TravelSweep } from '@/bike/solver';
import type { DrivetrainReport } from '@/bike/solver/result';
import type { BikeData } from '@/bike/store';
import type { PlotSettings } from '@/settings/userSettings';
import {
  frameMountedPoints,
  linkList,
  runSettings,
  useBikeOutlines,
  wheelRadii,
  type BikeOutlines,
  type OutlineDrivetrainProps,
  type OutlineSet,
} from '@/bike/outlines';
import { isFiniteVec, type Vec } from '@/bike/shapes';
import { draggablePoints } from '../editing/draggable';
import { groundLayout, type GroundLayout } from './ground';
import { colouringMode, plotPalette, type ColouringMode, type PaletteStyle, type PlotPalette } from './palette';
import type { PlotSolverCache } from './solverCache';
import { instantCentre, nearestResultRow, shownStateIndex, staticSweep, stateTravel, sweepWarning } from './travel';
import { DEFAULT_CRANK_LENGTH_MM, crankAngle, plotWarnings } from './warnings';

export const SWEEP_RESOLUTION_MM = 0.5;
export const SWEEP_FEATURE = 'Travel sweep';
export const SAG_FEATURE = 'Drivetrain sag';
export const POSE_FEATURE = 'Drivetrain pose';

/** The plot settings the canvas reads. */
export type CanvasPlotSettings = Pick<
  PlotSettings,
  | 'coordinateSystem'
  | 'showInstantCenter'
  | 'showPointForces'
  | 'showPointPaths'
  | 'wireframe'
  | 'colorMode'
  | 'showDrivetrainParts'
  | 'showCrank'
  | 'crankFollowsKickback'
  | 'showSeatpost'
  | 'showRotors'
  | 'invertZoom'
  | 'dragSnap'
  | 'moveToGrid'
>;

/** What the canvas reads of the open-bike store. */
export type CanvasBikeStore = Pick<
  BikeData,
  | 'activeBike'
  | 'state'
  | 'selectedBike'
  | 'resultsInvalid'
  | 'currentInvalidAttachments'
  | 'activeInvalidParams'
  | 'currentDrivetrainReport'
  | 'currentSprocketClearance'
  | 'startPointGesture'
  | 'pointerDragActive'
  | 'startOutlineDrag'
  | 'setOutlineShape'
>;

export interface CanvasModelOptions {
  bikeData: CanvasBikeStore;
  settings: () => CanvasPlotSettings;
  solver: PlotSolverCache;
  rearTravel: () => number;
  frontTravel: () => number;
  gear: () => number;
  readonly: () => boolean;
  dark: () => boolean;
  /** True while a reference picture is loaded. */
  picture: () => boolean;
  style?: () => PaletteStyle;
  logger?: Pick<ToasterApi, 'emit'>;
  /**
   * True while a point gesture's moves go unsolved (the store's solve is
   * locked between throttled solves): the travel sweep is then not solved
   * again, and only its static pose follows the bike's points.
   */
  sweepHeld?: () => boolean;
}

export interface SceneFrame {
  bikeKey: string;
  palette: PlotPalette;
  mode: ColouringMode | null;
  /** A reference picture is shown (never read-only). */
  overPicture: boolean;
  readonly: boolean;
  settings: CanvasPlotSettings;
  outlines: OutlineSet;
  ground: GroundLayout;
  staticFrontAxle: Vec;
  frontAxle: Vec;
  instantCentre: Vec | null;
  /** Per point, its positions over the states up to the shown one (with point paths on), else only the rear axle's. */
  pointPaths: Map<number, Vec[]>;
  /** The link (0 the frame) whose group carries each drawn point. */
  owners: Map<number, number>;
  draggable: number[];
  fixedPairs: FixedLengthPair[];
  bbOnLink: boolean;
  drivetrain: OutlineDrivetrainProps;
  /** Dotted guide from point 7 to point 6 of a slider bike. */
  sliderGuide: [Vec, Vec] | null;
  shockTravel: number;
}

export interface CanvasModel {
  sweep: ComputedRef<TravelSweep>;
  stateIndex: ComputedRef<number>;
  pose: ShallowRef<DrivetrainPose | null>;
  outlines: BikeOutlines;
  palette: ComputedRef<PlotPalette>;
  warnings: ComputedRef<string[]>;
  frame: ComputedRef<SceneFrame>;
}

/** The fields of a bike the solver reads for a sweep (all but the outline drawing settings). */
function sweepFields(bike: BikeDefinition): unknown[] {
  const out: unknown[] = [];
  for (const key of Object.keys(bike) as (keyof BikeDefinition)[]) if (key !== 'outline') out.push(key, bike[key]);
  return out;
}

/** A sweep whose static pose (state 0) is the given points; the other states stay. */
export function withStaticPoints(sweep: TravelSweep, points: readonly (readonly number[])[]): TravelSweep {
  return { ...sweep, points: [points.map((p): [number, number] => [p[0]!, p[1]!]), ...sweep.points.slice(1)] };
}

export function useCanvasModel(o: CanvasModelOptions): CanvasModel {
  const logger = o.logger ?? Toaster;
  const bike = computed<BikeDefinition>(() => o.bikeData.activeBike);

  // The sweep is solved again when a field the solver reads changed (the
  // store keeps unchanged fields by identity), except while a gesture holds
  // the solve: then, as between the gesture's own throttled solves, the last
  // sweep stays until the next solve or the gesture's end.
  let solved: { sweep: TravelSweep; bike: BikeDefinition; key: string; fields: unknown[] } | null = null;
  const solvedSweep = computed<{ sweep: TravelSweep; bike: BikeDefinition }>((previous) => {
    const b = bike.value;
    const key = o.bikeData.state.selectedUid ?? '';
    const fields = sweepFields(b);
    const last = solved;
    const unchanged = () => fields.length === last!.fields.length && fields.every((v, i) => v === last!.fields[i]);
    if (last && last.key === key && (o.sweepHeld?.() || unchanged())) {
      return previous && previous.sweep === last.sweep ? previous : { sweep: last.sweep, bike: last.bike };
    }
    let next: TravelSweep;
    try {
      next = o.solver.travelSweep(b, SWEEP_RESOLUTION_MM);
    } catch (err) {
      reportSolverFailure({ feature: SWEEP_FEATURE, err, input: solverErrorInput(err) });
      next = staticSweep(b);
    }
    solved = { sweep: next, bike: b, key, fields };
    return { sweep: next, bike: b };
  });
  // The sweep drawn: the solved one, with the bike's own points as its static
  // pose while it is held for a bike whose points moved since.
  const sweep = computed<TravelSweep>(() => {
    const { sweep: s, bike: solvedFor } = solvedSweep.value;
    const points = bike.value.points;
    return points === solvedFor.points ? s : withStaticPoints(s, points);
  });
  const stateIndex = computed(() => shownStateIndex(sweep.value, o.rearTravel()));

  const sagIndex = computed<number | null>(() => {
    const s = solvedSweep.value.sweep;
    try {
      const fraction = o.solver.drivetrainShockSag();
      if (!Number.isFinite(fraction)) throw new Error(`The drivetrain sag is not a number (${fraction})`);
      return shownStateIndex(s, fraction);
    } catch (err) {
      reportSolverFailure({ feature: SAG_FEATURE, err, input: undefined });
      return null;
    }
  });

  const report = computed<DrivetrainReport | null>(() => o.bikeData.currentDrivetrainReport() ?? null);
  const settings = computed(() => o.settings());

  // The pose follows the bike, gear, chain and shown step; it is solved after
  // the scene is drawn so that a pose never holds up the first drawing.
  const pose = shallowRef<DrivetrainPose | null>(null);
  const poseInput = computed(() => {
    const r = report.value;
    const { sweep: s, bike: solvedFor } = solvedSweep.value;
    const sag = sagIndex.value;
    if (!r || r.chainLinksUsed === null || sag === null) return null;
    const step = stateIndex.value;
    return {
      bike: solvedFor,
      gear: o.gear(),
      chainLinks: r.chainLinksUsed,
      bAngleDeg: r.bAngleDeg,
      sagPoints: s.points[sag] ?? s.points[0]!,
      currentPoints: s.points[step] ?? s.points[0]!,
      stepIdx: step,
    };
  });
  watch(
    poseInput,
    (input) => {
      if (!input) {
        pose.value = null;
        return;
      }
      try {
        pose.value = o.solver.drivetrainPose(input);
      } catch (err) {
        reportSolverFailure({ feature: POSE_FEATURE, err, input: solverErrorInput(err) });
        pose.value = null;
      }
    },
    { immediate: true },
  );

  const outlines = useBikeOutlines({
    bikeData: o.bikeData,
    plotSettings: () => {
      const s = settings.value;
      return {
        wireframe: s.wireframe,
        showSeatpost: s.showSeatpost,
        showRotors: s.showRotors,
        showDrivetrainParts: s.showDrivetrainParts,
        showCrank: s.showCrank,
      };
    },
    sweep,
    state: stateIndex,
    frontTravel: () => o.frontTravel(),
    pose,
    gear: () => o.gear(),
    logger,
  });

  const overPicture = computed(() => o.picture() && !o.readonly());
  const palette = computed(() => plotPalette(o.dark(), o.style?.() ?? {}, overPicture.value));
  const mode = computed(() =>
    colouringMode({
      picture: o.picture(),
      readonly: o.readonly(),
      dark: o.dark(),
      wireframe: settings.value.wireframe,
      colorMode: settings.value.colorMode,
      sixBar: bike.value.solverInfo.linkageType === 2,
    }),
  );

  const resultRow = computed(() => {
    const data = o.bikeData.selectedBike?.result.kinematicData;
    let travel = 0;
    try {
      travel = stateTravel(sweep.value, stateIndex.value);
    } catch {
      travel = 0;
    }
    return nearestResultRow(data?.d_shock, travel);
  });

  const warnings = computed(() => {
    const rec = o.bikeData.selectedBike;
    if (!rec) return [];
    const info = bike.value.solverInfo;
    return plotWarnings({
      chip: { error: info.chipSolution.error, issue: info.chipSolution.issue ?? null },
      invalidParams: o.bikeData.activeInvalidParams,
      solveFailed: o.bikeData.resultsInvalid() === true,
      sweepWarning: sweepWarning(sweep.value),
      invalidAttachments: o.bikeData.currentInvalidAttachments() ?? [],
      seatpostWarnings: settings.value.showSeatpost ? outlines.dropperWarnings.value : [],
      showDrivetrainParts: settings.value.showDrivetrainParts,
      report: report.value,
      clearance: o.bikeData.currentSprocketClearance() ?? [],
      resultRow: resultRow.value,
      pose: pose.value,
    });
  });

  const frame = computed<SceneFrame>(() => {
    const b = bike.value;
    const info = b.solverInfo;
    const set = outlines.outlines.value;
    const s = sweep.value;
    const index = stateIndex.value;
    const runs = runSettings(info, o.bikeData.currentInvalidAttachments() ?? []);
    const defs = linkList(info, runs);
    const owners = new Map<number, number>();
    for (const p of frameMountedPoints(runs)) owners.set(p, 0);
    for (const def of defs) for (const { point } of def.points) if (!owners.has(point)) owners.set(point, def.link);
    const radii = wheelRadii(b);
    const shown = set.shownPoints;
    const sizeRow = (key: string) => (b.geometry as unknown as Record<string, number[] | undefined>)[key]?.[b.selectedSize];
    const ground = groundLayout({
      coordinateSystem: settings.value.coordinateSystem,
      frontAxle: set.frontAxle,
      rearAxle: shown[PointId.REAR_WHEEL]!,
      frontRadius: radii.front,
      rearRadius: radii.rear,
      bb: shown[PointId.BB]!,
      bbHeight: sizeRow('bbHeight') ?? Number.NaN,
    });
    const paths = new Map<number, Vec[]>();
    const track = settings.value.showPointPaths ? [...owners.keys()].filter((p) => owners.get(p) !== 0) : [PointId.REAR_WHEEL];
    for (const p of track) {
      const path: Vec[] = [];
      for (let i = 0; i <= index && i < s.points.length; i++) {
        const at = s.points[i]![p];
        if (isFiniteVec(at)) path.push([at[0], at[1]]);
      }
      paths.set(p, path);
    }
    const rec = o.bikeData.selectedBike;
    const kinematic = rec?.result.kinematicData;
    const crankLength = sizeRow('crankLength');
    const slider = info.linkageType !== 0 && info.sliderRef !== 0;
    return {
      bikeKey: o.bikeData.state.selectedUid ?? '',
      palette: palette.value,
      mode: mode.value,
      overPicture: overPicture.value,
      readonly: o.readonly(),
      settings: settings.value,
      outlines: set,
      ground,
      staticFrontAxle: set.framePoints.frontWheel,
      frontAxle: set.frontAxle,
      instantCentre: s.instantCenters.length > 0 ? instantCentre(s, index) : null,
      pointPaths: paths,
      owners,
      draggable: draggablePoints(info, o.readonly()),
      fixedPairs: fixedLengthPairs(b),
      bbOnLink: (owners.get(PointId.BB) ?? 0) !== 0,
      drivetrain: {
        sprockets: set.sprockets,
        pose: pose.value,
        presetId: b.drivetrainInfo.derailleur ?? null,
        outline: set.showOutline,
        showParts: settings.value.showDrivetrainParts,
        crank: settings.value.showCrank
          ? {
              angleDeg: crankAngle({
                followsKickback: settings.value.crankFollowsKickback,
                resultsInvalid: o.bikeData.resultsInvalid() === true,
                kickbackByCog: kinematic?.pedal_kickback_by_cog,
                gear: o.gear(),
                row: resultRow.value,
              }),
            }
          : null,
        overPicture: overPicture.value,
        crankLengthMm: crankLength && crankLength > 0 ? crankLength : DEFAULT_CRANK_LENGTH_MM,
      },
      sliderGuide: slider ? [shown[PointId.L3_FR]!, shown[PointId.L2_L3]!] : null,
      shockTravel: (() => {
        try {
          return stateTravel(s, index);
        } catch {
          return 0;
        }
      })(),
    };
  });

  return { sweep, stateIndex, pose, outlines, palette, warnings, frame };
}
