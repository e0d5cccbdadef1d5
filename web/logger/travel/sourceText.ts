// How the leverage picker names a source.
import type { LeverageSource } from './types';

export const SCALAR_DEFAULT: LeverageSource = { kind: 'scalar', leverage: 2.5 };

/** "Curve · <file>", "Curve", the bike's name parts joined, or "Bike"; null for a ratio. */
export function sourceName(source: LeverageSource): string | null {
  if (source.kind === 'curve') return source.filename ? `Curve · ${source.filename}` : 'Curve';
  if (source.kind === 'bike') {
    const { brand, modelYear, modelName, version } = source.bike;
    return [brand, modelYear, modelName, version].filter((part) => part.trim() !== '').join(' ') || 'Bike';
  }
  return null;
}
