// File names made from user text: compatibility-normalised, accents dropped,
// lower case, every run of other characters one "-".

/** The slug of `text`, or `fallback` when nothing of it remains. */
export function slugify(text: string, fallback: string): string {
  const slug = text
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug || fallback;
}

/** The processed export's name for a recording file: "<slug of the name without extension>-processed.csv". */
export function processedCsvName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  return `${slugify(stem, 'recording')}-processed.csv`;
}

/** A chart image's name: "<slug of the plot title>.png". */
export function chartPngName(title: string): string {
  return `${slugify(title, 'plot')}.png`;
}
