// Seatpost diameters and brake rotor sizes.
import data from './data/parts.json';

export const SEATPOST_DIAMETERS: readonly number[] = data.seatpostDiameters;
export const DEFAULT_SEATPOST_DIAMETER: number = data.defaultSeatpostDiameter;
export const ROTOR_SIZES: readonly number[] = data.rotorSizes;
export const DEFAULT_ROTOR_SIZE: number = data.defaultRotorSize;
