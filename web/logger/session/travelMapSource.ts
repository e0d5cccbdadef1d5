// The travel maps processing uses, and where they come from.
//
// This file is the one place the leverage source is turned into maps: the
// stores build the `travelMapSource` store from `travelMapSourceSetup`. For
// now it reads only the stored leverage (a fixed ratio, or a stored curve);
// a bike as the source is not resolved here and reads as an error.
import { computed, type Ref } from 'vue';
import type { DaqSettings } from '@/cloud';
import type { RearCurves, TravelMap } from '@engines/sondrel';

export type { RearCurves, TravelMap };

/** Sensor (or shock) travel against wheel travel, mm, for the previews. */
export interface PreviewCurve {
  sensor: number[];
  wheel: number[];
}

export type TravelMapState =
  | { status: 'pending' }
  | {
      status: 'ready';
      map: RearCurves;
      curves: { sensor: PreviewCurve; shock: PreviewCurve };
      /** Only for a solved bike: leverage against wheel travel straight from the solve. */
      leverage?: { wheel: number[]; leverage: number[] };
    }
  | { status: 'error'; field: 'bike' | 'chip' | 'curve'; message: string };

/** What the travel-map source reads and writes. */
export interface TravelMapContext {
  /** The live settings. */
  settings: () => DaqSettings;
  updateDaqSettings: (partial: Partial<DaqSettings>, options?: { quiet?: boolean }) => Promise<boolean>;
  isSignedIn: () => boolean;
}

export const BIKE_SOURCE_UNRESOLVED_MESSAGE = 'A bike as the leverage source cannot be read yet. Choose a leverage ratio or a curve.';

function trapezoidWheel(travel: readonly number[], leverage: readonly number[]): number[] {
  const wheel = [0];
  for (let i = 1; i < travel.length; i++) {
    wheel.push(wheel[i - 1]! + ((leverage[i]! + leverage[i - 1]!) / 2) * (travel[i]! - travel[i - 1]!));
  }
  return wheel.slice(0, travel.length);
}

/** The maps of the stored source. */
export function storedSourceState(settings: DaqSettings): TravelMapState {
  const source = settings.leverageSource;
  switch (source.kind) {
    case 'scalar': {
      const map: TravelMap = { kind: 'scalar', leverage: source.leverage };
      const curve = { sensor: [0, settings.shockTravel], wheel: [0, source.leverage * settings.shockTravel] };
      return { status: 'ready', map: { sensor: map, shock: map }, curves: { sensor: curve, shock: curve } };
    }
    case 'curve': {
      const map: TravelMap = { kind: 'leverageCurve', travel: [...source.travel], leverage: [...source.leverage] };
      const curve = { sensor: [...source.travel], wheel: trapezoidWheel(source.travel, source.leverage) };
      return { status: 'ready', map: { sensor: map, shock: map }, curves: { sensor: curve, shock: curve } };
    }
    case 'bike':
      return { status: 'error', field: 'bike', message: BIKE_SOURCE_UNRESOLVED_MESSAGE };
  }
}

/** The setup of the `travelMapSource` store: at least its `travelMap` state. */
export type TravelMapSourceSetup = (context: TravelMapContext) => { travelMap: Readonly<Ref<TravelMapState>> };

export const travelMapSourceSetup: TravelMapSourceSetup = (context) => ({
  travelMap: computed<TravelMapState>(() => storedSourceState(context.settings())),
});
