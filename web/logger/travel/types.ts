// The records of rear travel mapping: the maps processing hands the engine,
// the user's chosen source of them, and the state the page shows.
import type { z } from 'zod';
import type { BikeInfo } from '@/bike/stored';
import type { BikeDefinition } from '@/bike/schema';
import type { ApiResult, DaqSettings, leverageSourceSchema } from '@/cloud';
import type { RearCurves, TravelMap } from '@engines/sondrel';

export type { RearCurves, TravelMap };

/** Where the travel maps come from: a fixed ratio, a leverage curve or a solved bike of a library. */
export type LeverageSource = z.output<typeof leverageSourceSchema>;
export type BikeLeverageSource = Extract<LeverageSource, { kind: 'bike' }>;

/** Sensor (or shock) travel against wheel travel, mm, for the previews. */
export interface PreviewCurve {
  sensor: number[];
  wheel: number[];
}

export type TravelMapErrorField = 'bike' | 'chip' | 'curve';

export type TravelMapState =
  | { status: 'pending' }
  | {
      status: 'ready';
      map: RearCurves;
      curves: { sensor: PreviewCurve; shock: PreviewCurve };
      /** Only for a solved bike: leverage against wheel travel straight from the solve. */
      leverage?: { wheel: number[]; leverage: number[] };
    }
  | { status: 'error'; field: TravelMapErrorField; message: string };

/** What the travel-map source reads and writes. */
export interface TravelMapContext {
  /** The live settings. */
  settings: () => DaqSettings;
  updateDaqSettings: (partial: Partial<DaqSettings>, options?: { quiet?: boolean }) => Promise<boolean>;
  isSignedIn: () => boolean;
  /** The live listings of a library (0 public, 1 private, 2 team); none without. */
  bikeList?: (library: number) => readonly BikeInfo[];
  /** Loads a listed bike of a library; null when there is no cloud. */
  loadBike?: (listing: BikeInfo, library: number) => Promise<ApiResult<BikeDefinition> | null>;
  /** Shows an error toast. */
  toast?: (text: string) => void;
}
