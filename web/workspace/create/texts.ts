// What the dialog says about a failed import, and which pastes it takes.
export type ImportSourceKind = 'url' | 'image';

/** Where an import error shows: under the address field, or in the import area (with the drop zone lit). */
export interface ImportErrorText {
  text: string;
  place: 'address' | 'area';
  /** The drop zone is highlighted and focused, the text followed by a hint. */
  offerScreenshot: boolean;
}

const AREA = (text: string): ImportErrorText => ({ text, place: 'area', offerScreenshot: false });

export const SCREENSHOT_HINT_AFTER_URL = 'Paste, drop or pick a screenshot of the geometry table instead.';
export const SCREENSHOT_HINT_AFTER_IMAGE = 'Paste, drop or pick another image of the geometry table.';
export const IMPORT_FAILED = 'The import failed. Please try again.';
export const IMAGE_TOO_LARGE = 'That image is too large to import. Try a smaller screenshot.';
export const UNBUILDABLE_IMPORT_TOAST =
  'The imported geometry could not be turned into a bike. Try another variant, or import again.';
export const IMAGE_UNREADABLE = 'That image could not be read. Try a PNG, JPEG or WebP screenshot.';

export function importErrorText(code: string | null | undefined, source: ImportSourceKind): ImportErrorText {
  const lit = (text: string): ImportErrorText => ({ text, place: 'area', offerScreenshot: true });
  if (source === 'image') {
    if (code === 'import-no-geometry') return lit('No geometry table was found in that image.');
    if (code === 'import-extract-failed') return lit('The geometry in that image could not be read.');
  } else {
    if (code === 'import-no-geometry') return lit('No geometry table was found on that page.');
    if (code === 'import-timed-out') return lit('The import took too long to finish.');
    if (code === 'import-extract-failed') return lit('The geometry on that page could not be read.');
    if (code === 'import-fetch-failed') return lit('That page could not be fetched.');
  }
  if (code === 'import-page-not-found') return { text: 'That page could not be found.', place: 'address', offerScreenshot: false };
  if (code === 'import-invalid-url') return { text: 'Enter an https address.', place: 'address', offerScreenshot: false };
  switch (code) {
    case 'import-not-configured':
      return AREA('Importing is not available right now.');
    case 'import-rate-limited':
      return AREA('Too many imports. Try again in a minute.');
    case 'invalid-auth-token':
      return AREA('You are signed out. Sign in again to import.');
    case 'email-not-verified':
      return AREA('Verify your email address before importing.');
    case 'body-too-large':
      return AREA('That image is too large. Try a smaller screenshot.');
    default:
      return AREA(IMPORT_FAILED);
  }
}

/** A plain or secure web address with a host and no spaces anywhere. */
export function isWebAddress(text: string): boolean {
  return /^https?:\/\/[^\s/?#]\S*$/i.test(text);
}

export type PasteAction =
  | { kind: 'ignore' }
  | { kind: 'image'; file: File }
  | { kind: 'address'; url: string; startOver: boolean };

/**
 * What a paste into the open dialog does: nothing while importing or when
 * text goes into another editable field; an image file is imported; a web
 * address goes to the address field (starting over when a result is shown).
 */
export function pasteAction(args: {
  importing: boolean;
  /** The paste lands in an editable field other than the address field. */
  intoOtherField: boolean;
  files: readonly File[];
  text: string;
  resultShown: boolean;
}): PasteAction {
  if (args.importing) return { kind: 'ignore' };
  const image = args.files.find((f) => f.type.startsWith('image/'));
  if (image) return { kind: 'image', file: image };
  if (args.intoOtherField) return { kind: 'ignore' };
  const text = args.text.trim();
  if (!isWebAddress(text)) return { kind: 'ignore' };
  return { kind: 'address', url: text, startOver: args.resultShown };
}
