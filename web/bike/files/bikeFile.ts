// Bike files on disk: opening any chosen file as a bike (own format or a
// Pivora import), the text written when saving, and the file names offered.
import { readBike, writeBike, type BikeDefinition } from '../schema';
import { readStoredBikeQuietly } from '../stored';
import { MAX_COGS, TOO_MANY_COGS_MESSAGE } from '../catalogues/cassettes';
import {
  SolverUnavailableError,
  reportSolverFailure,
  solverErrorInput,
  solverFacade,
  toSolverJson,
} from '../solver';
import { isRecord, randomId } from '@/shared';
import { importPivoraFile, type PivoraSolver } from './pivoraImport';
import { hasPivoraHeader } from './pivoraText';

export { hasPivoraHeader };

export const BIKE_FILE_EXTENSION = 'tarvo';
export const PIVORA_FILE_EXTENSION = 'ltx';

/** The largest file opened; anything bigger is refused before it is read. */
export const MAX_BIKE_FILE_SIZE = 20 * 1024 * 1024;
export const FILE_TOO_LARGE_MESSAGE = 'This file is too large to be a bike file (more than 20 MiB).';

export const ZIP_MESSAGE =
  'This file appears to be a ZIP archive. Please extract it and open the .tarvo, .json or .ltx file inside.';
export const INVALID_JSON_MESSAGE = 'Unable to read file — it does not contain valid JSON.';
export const INVALID_BIKE_MESSAGE = 'File is not a valid Kinetrix bike';

/** Whether a file of `size` bytes is too large to open. */
export function isBikeFileTooLarge(size: number): boolean {
  return size > MAX_BIKE_FILE_SIZE;
}

export interface OpenedBikeFile {
  bike: BikeDefinition;
  isLinkageFile: boolean;
  notes: string[];
}

export type OpenBikeFileResult = { ok: true; value: OpenedBikeFile } | { ok: false; message: string };

export interface OpenBikeFileOptions {
  /** The solver a Pivora import sweeps with; the page's solver unless given. */
  solver?: PivoraSolver;
  /** The bit permutation of Pivora payloads; Pivora's own unless given. */
  permutation?: readonly number[];
}

/** The page's solver as the Pivora import uses it. */
export const pageSolver: PivoraSolver = {
  travelSweep: (bike, resolution) => solverFacade.travelSweep(bike, resolution),
  isUnavailable: (err) => err instanceof SolverUnavailableError,
  report: (failure) => reportSolverFailure(failure),
  inputOf: (err, bike) => {
    const remembered = solverErrorInput(err);
    if (remembered !== undefined) return remembered;
    try {
      return toSolverJson(bike);
    } catch {
      return undefined;
    }
  },
};

/** Turns the text of an opened file into a bike, or the message why it cannot be one. */
export function openBikeFile(text: string, fileName: string, options: OpenBikeFileOptions = {}): OpenBikeFileResult {
  if (isBikeFileTooLarge(text.length)) return { ok: false, message: FILE_TOO_LARGE_MESSAGE };
  if (text.startsWith('PK')) return { ok: false, message: ZIP_MESSAGE };

  if (fileName.toLowerCase().endsWith(`.${PIVORA_FILE_EXTENSION}`) || hasPivoraHeader(text)) {
    const imported = importPivoraFile(text, {
      solver: options.solver ?? pageSolver,
      ...(options.permutation ? { permutation: options.permutation } : {}),
    });
    if (!imported.ok) return imported;
    return { ok: true, value: { bike: imported.value.bike, isLinkageFile: true, notes: imported.value.notes } };
  }

  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, message: INVALID_JSON_MESSAGE };
  }
  if (isRecord(value)) {
    value = { ...value, id: randomId() };
    const doc = value as Record<string, unknown>;
    if (isRecord(doc.solverInfo)) doc.solverInfo = { ...doc.solverInfo, chipSolution: {} };
  }
  const cogs = isRecord(value) && isRecord(value.drivetrainInfo) ? value.drivetrainInfo.cassetteSize : undefined;
  if (Array.isArray(cogs) && cogs.length > MAX_COGS) {
    return { ok: false, message: `${INVALID_BIKE_MESSAGE}: ${TOO_MANY_COGS_MESSAGE.toLowerCase()}, this one has ${cogs.length}.` };
  }
  let bike: BikeDefinition | null;
  try {
    bike = readStoredBikeQuietly(value);
  } catch {
    // A value the readers cannot hold (a list of many thousand cogs, say).
    bike = null;
  }
  if (!bike) return { ok: false, message: INVALID_BIKE_MESSAGE };
  return { ok: true, value: { bike, isLinkageFile: false, notes: [] } };
}

/**
 * The bike of an opened file as the store opens it: local, and remembering its
 * path unless it came from Pivora (so it is never written over the Pivora file).
 */
export function localBikeOf(opened: OpenedBikeFile, path: string): BikeDefinition {
  return { ...opened.bike, database: 3, filePath: opened.isLinkageFile ? '' : path };
}

/** The text of a bike file: the bike as JSON, one tab per level. */
export function bikeFileText(bike: BikeDefinition): string {
  // Application state such as the solver lock never goes into a file.
  return writeBike(bike, '\t');
}

/** The text of a downloaded bike file: the bike read again, then written as a bike file. */
export function bikeDownloadText(bike: BikeDefinition): string {
  return bikeFileText(readBike(JSON.parse(JSON.stringify(bike))));
}

/**
 * The file name proposed for a bike: brand, model year, model name and
 * version joined with "_", with every space, comma, dot, path separator and
 * control character made "_", and the bike file extension.
 */
export function bikeFileName(bike: Pick<BikeDefinition, 'brand' | 'modelYear' | 'modelName' | 'version'>): string {
  const stem = [bike.brand, bike.modelYear, bike.modelName, bike.version].join('_');
  return `${stem.replace(/[\s,./\\\u0000-\u001f\u007f]/g, '_')}.${BIKE_FILE_EXTENSION}`;
}

/** The last non-empty component of a path split at "/" and "\". */
export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? '';
}

/** The path a bike may be saved back to: nothing for an empty path or a Pivora file. */
export function savePathOf(path: string | null | undefined): string | undefined {
  if (!path || path.toLowerCase().endsWith(`.${PIVORA_FILE_EXTENSION}`)) return undefined;
  return path;
}

/** The message for a file that could not be read. */
export function readFailureMessage(fileName?: string): string {
  return fileName ? `Unable to read ${fileName}.` : 'Unable to read the file.';
}
