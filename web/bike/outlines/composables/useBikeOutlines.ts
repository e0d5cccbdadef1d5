// The outline set of the drawn bike as reactive values, and the frame
// handles' operations over the open-bike store. Each outline is its own
// computed value that changes only when that part was rebuilt, so a canvas
// redraws only what changed.
import { computed, onScopeDispose, toValue, type ComputedRef, type MaybeRefOrGetter } from 'vue';
import type { ToasterApi } from '@/shared';
import type { BikeDefinition } from '@/bike/schema';
import type { DrivetrainPose, FrameFallback, TravelSweep } from '@/bike/solver';
import { createFrameHandles, type FrameHandles, type OutlineShapeStore } from '../handles';
import { createOutlineBuilder, type OutlinePlotSettings, type OutlineSet } from '../outlineSet';

/** What the outlines read of the open-bike store. */
export interface OutlineBikeStore extends OutlineShapeStore {
  readonly activeBike: BikeDefinition;
  readonly state: { readonly selectedUid: string | null };
  currentInvalidAttachments(): FrameFallback[] | undefined;
}

export interface BikeOutlinesOptions {
  bikeData: OutlineBikeStore;
  plotSettings: MaybeRefOrGetter<OutlinePlotSettings>;
  /** The travel sweep of the active bike (state 0 is the static pose), or null while there is none. */
  sweep: MaybeRefOrGetter<TravelSweep | null>;
  /** The shown travel state. */
  state?: MaybeRefOrGetter<number>;
  /** Front travel as a fraction of the fork's travel. */
  frontTravel?: MaybeRefOrGetter<number>;
  pose?: MaybeRefOrGetter<DrivetrainPose | null>;
  gear?: MaybeRefOrGetter<number>;
  logger?: Pick<ToasterApi, 'emit'>;
}

type Part<K extends keyof OutlineSet> = ComputedRef<OutlineSet[K]>;

export interface BikeOutlines extends FrameHandles {
  outlines: ComputedRef<OutlineSet>;
  showOutline: Part<'showOutline'>;
  defaultFrameOutline: Part<'frame'>;
  defaultDropper: Part<'dropper'>;
  defaultSaddle: Part<'saddle'>;
  defaultCockpit: Part<'cockpit'>;
  lowerHeadsetCup: Part<'lowerHeadsetCup'>;
  frameOutlineLines: Part<'frameOutlineLines'>;
  defaultForkOutline: Part<'fork'>;
  forkLowerOffset: Part<'forkLowerOffset'>;
  stanchionPathData: Part<'stanchionPathData'>;
  dualCrown: Part<'dualCrown'>;
  defaultLinkOutlines: Part<'linkOutlines'>;
  drawOrderedLinkShapes: Part<'drawOrderedLinkShapes'>;
  defaultSliderOutline: Part<'sliderOutline'>;
  wireframeTubeEnd: Part<'wireframeTubeEnd'>;
  sliderBushing: Part<'sliderBushing'>;
  visibleFramePoints: Part<'visibleFramePoints'>;
  dropperWarnings: Part<'dropperWarnings'>;
  shockShapes: Part<'shock'>;
  sensorShapes: Part<'sensor'>;
  tyres: Part<'tyres'>;
  rotors: Part<'rotors'>;
  sprockets: Part<'sprockets'>;
  pivotDiameter(point: number): number;
}

/**
 * The outlines of the store's active bike at the shown travel. An open
 * handle drag is committed when the owner's scope ends.
 */
export function useBikeOutlines(options: BikeOutlinesOptions): BikeOutlines {
  const build = createOutlineBuilder({ logger: options.logger });
  const outlines = computed(() =>
    build({
      bikeKey: options.bikeData.state.selectedUid ?? '',
      bike: options.bikeData.activeBike,
      settings: toValue(options.plotSettings),
      sweep: toValue(options.sweep),
      state: toValue(options.state) ?? 0,
      frontTravel: toValue(options.frontTravel) ?? 0,
      invalidAttachments: options.bikeData.currentInvalidAttachments() ?? [],
      pose: toValue(options.pose) ?? null,
      gear: toValue(options.gear) ?? 1,
    }),
  );
  const pick = <K extends keyof OutlineSet>(key: K): Part<K> => computed(() => outlines.value[key]);

  const handles = createFrameHandles({
    store: options.bikeData,
    frame: () => outlines.value.frame,
    size: () => {
      const bike = options.bikeData.activeBike;
      return bike.outline.sizes[bike.selectedSize] ?? null;
    },
    tubeDiameters: (tube) => options.bikeData.activeBike.outline.tubes[tube],
  });
  onScopeDispose(() => handles.dispose());

  return {
    ...handles,
    outlines,
    showOutline: pick('showOutline'),
    defaultFrameOutline: pick('frame'),
    defaultDropper: pick('dropper'),
    defaultSaddle: pick('saddle'),
    defaultCockpit: pick('cockpit'),
    lowerHeadsetCup: pick('lowerHeadsetCup'),
    frameOutlineLines: pick('frameOutlineLines'),
    defaultForkOutline: pick('fork'),
    forkLowerOffset: pick('forkLowerOffset'),
    stanchionPathData: pick('stanchionPathData'),
    dualCrown: pick('dualCrown'),
    defaultLinkOutlines: pick('linkOutlines'),
    drawOrderedLinkShapes: pick('drawOrderedLinkShapes'),
    defaultSliderOutline: pick('sliderOutline'),
    wireframeTubeEnd: pick('wireframeTubeEnd'),
    sliderBushing: pick('sliderBushing'),
    visibleFramePoints: pick('visibleFramePoints'),
    dropperWarnings: pick('dropperWarnings'),
    shockShapes: pick('shock'),
    sensorShapes: pick('sensor'),
    tyres: pick('tyres'),
    rotors: pick('rotors'),
    sprockets: pick('sprockets'),
    pivotDiameter: (point) => outlines.value.pivotDiameter(point),
  };
}
