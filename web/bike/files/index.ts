// Bike files and the Pivora import.
export * from './bikeFile';
export { announceOpenFailure, announcePivoraNotes, FILE_IMPORT_FEATURE, type FileMessages } from './announce';
export {
  importPivoraFile,
  convertPivoraDocument,
  guideTeeth,
  SOLVER_UNAVAILABLE_MESSAGE,
  type PivoraImport,
  type PivoraImportOptions,
  type PivoraSolver,
  type SweepFailureReport,
} from './pivoraImport';
export {
  PIVORA_HEADER,
  decodePivoraFile,
  parsePivoraDocument,
  selectPivoraPart,
  type PivoraDocument,
  type PivoraPoint,
} from './pivoraText';
export { PIVORA_BIT_PERMUTATION } from './permutation';
export { PIVORA_TYPE_TABLE, type PivoraLinkage } from './pivoraTypes';
