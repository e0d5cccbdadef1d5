// Default file names proposed to the save dialog are built from typed text
// (brand, model, version). A slash, backslash or control character would
// make the dialog propose a path inside a folder, so each becomes "_".

// eslint-disable-next-line no-control-regex
const UNSAFE_IN_FILE_NAME = /[/\\\u0000-\u001f\u007f]/g;

export function fileNameSafe(text: string): string {
  return text.replace(UNSAFE_IN_FILE_NAME, '_');
}
