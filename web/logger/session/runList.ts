// The list of loaded runs and its rules: the same file, replacing in place,
// which run becomes primary after a removal, and which runs the worker keeps.

export interface RunFileInfo {
  readonly name: string;
  readonly size: number;
  readonly lastModified: number;
}

/** A loaded recording: a page-wide id that only grows, its file and the file's name. */
export interface Run<F extends RunFileInfo = File> {
  readonly id: number;
  readonly file: F;
  readonly name: string;
}

/** Recordings the worker holds at once; the others are read again when chosen. */
export const KEPT_RUN_LIMIT = 5;

/** Two files are the same file when name, size and last-modified time are all equal. */
export function isSameFile(a: RunFileInfo, b: RunFileInfo): boolean {
  return a.name === b.name && a.size === b.size && a.lastModified === b.lastModified;
}

/** The batch without files already in it. */
export function distinctFiles<F extends RunFileInfo>(files: readonly F[]): F[] {
  const out: F[] = [];
  for (const file of files) if (!out.some((f) => isSameFile(f, file))) out.push(file);
  return out;
}

/** The list with the new runs: one whose file is listed takes that run's place, the others are appended. */
export function withAddedRuns<F extends RunFileInfo>(runs: readonly Run<F>[], added: readonly Run<F>[]): Run<F>[] {
  const list = [...runs];
  for (const run of added) {
    const at = list.findIndex((r) => isSameFile(r.file, run.file));
    if (at >= 0) list[at] = run;
    else list.push(run);
  }
  return list;
}

export interface Choice {
  primaryId: number | null;
  compareId: number | null;
}

/** The list and choice after removing a run; null when the run is not listed. */
export function afterRemoval<F extends RunFileInfo>(
  runs: readonly Run<F>[],
  choice: Choice,
  id: number,
): ({ runs: Run<F>[] } & Choice) | null {
  const at = runs.findIndex((r) => r.id === id);
  if (at < 0) return null;
  const list = runs.filter((r) => r.id !== id);
  if (id === choice.compareId) return { runs: list, primaryId: choice.primaryId, compareId: null };
  if (id !== choice.primaryId) return { runs: list, ...choice };
  const primaryId = choice.compareId ?? list[at]?.id ?? list[at - 1]?.id ?? null;
  return { runs: list, primaryId, compareId: null };
}

/**
 * The runs the worker keeps, most recently used first: primary, comparison,
 * the runs kept before in their order, then the rest in list order, cut to
 * `KEPT_RUN_LIMIT`.
 */
export function keptRunIds(runs: readonly { id: number }[], choice: Choice, keptBefore: readonly number[]): number[] {
  const listed = new Set(runs.map((r) => r.id));
  const order: number[] = [];
  const add = (id: number | null) => {
    if (id !== null && listed.has(id) && !order.includes(id)) order.push(id);
  };
  add(choice.primaryId);
  add(choice.compareId);
  keptBefore.forEach(add);
  runs.forEach((r) => add(r.id));
  return order.slice(0, KEPT_RUN_LIMIT);
}
