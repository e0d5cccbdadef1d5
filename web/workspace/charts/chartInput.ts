// What the kinematic chart is drawn from, read from the open bikes and the
// plot settings, and the test of whether a new reading changes anything.
import type { OpenBike } from '@/bike/store';
import { linkageValidity, resultRows, solvedStroke } from '@/bike/solver/validity';
import type { ClientSolveResult } from '@/bike/solver/result';
import type { ChartBike, SeriesInput } from './datasets';

/** The name a chart shows for a bike: its trimmed model name (or "Untitled") and version. */
export function chartBikeName(bike: { modelName?: string; version?: string }): string {
  const name = (bike.modelName ?? '').trim() || 'Untitled';
  const version = (bike.version ?? '').trim();
  return version ? `${name} ${version}` : name;
}

// The cut results of a bike whose linkage fails part way, kept per stored result so that a reading
// that changes nothing gives the same record.
const cutResults = new WeakMap<ClientSolveResult, { rows: number; data: ClientSolveResult }>();

function shownData(data: ClientSolveResult, rows: number): ClientSolveResult {
  const kept = cutResults.get(data);
  if (kept && kept.rows === rows) return kept.data;
  const cut = resultRows(data, rows);
  cutResults.set(data, { rows, data: cut });
  return cut;
}

/**
 * The chart's bikes. The curves of a linkage that does not solve are left out, and those of a linkage
 * that locks or inverts part way end where it does; `problem` says so, for the banner.
 */
export function chartBikes(bikes: readonly OpenBike[], nameOf: (bike: OpenBike) => string = (b) => chartBikeName(b.bike)): ChartBike[] {
  return bikes.map((rec) => {
    const stored = rec.result.kinematicData;
    const validity = linkageValidity({ solveFailed: rec.solveFailed, data: stored, stroke: solvedStroke(rec.bike.solverInfo) });
    // A failed solve's stored results belong to an earlier layout; a linkage that fails from its first
    // row keeps the solver's rows, which end where it found the failure, under the banner.
    let data = stored;
    if (stored && !validity.valid) {
      if (validity.problem === 'unsolvable') data = null;
      else if (validity.rows >= 2) data = shownData(stored, validity.rows);
    }
    return {
      uid: rec.display.uid,
      name: nameOf(rec),
      color: rec.display.color,
      lineWidth: rec.display.lineWidth,
      hasSensor: rec.bike.solverInfo.usesDAQ === 1,
      data,
      cassette: [...rec.bike.drivetrainInfo.cassetteSize],
      problem: validity.valid ? null : validity.message,
    };
  });
}

function sameBike(a: ChartBike, b: ChartBike): boolean {
  return (
    a.uid === b.uid &&
    a.name === b.name &&
    a.color === b.color &&
    a.lineWidth === b.lineWidth &&
    a.hasSensor === b.hasSensor &&
    a.data === b.data &&
    a.problem === b.problem &&
    a.cassette.length === b.cassette.length &&
    a.cassette.every((t, i) => t === b.cassette[i])
  );
}

/** Whether two readings give the same series (results compared by identity: a new solve is a new record). */
export function sameSeriesInput(a: SeriesInput, b: SeriesInput): boolean {
  return (
    a.xKey === b.xKey &&
    a.staticMode === b.staticMode &&
    a.gear === b.gear &&
    a.antisquatDisplay === b.antisquatDisplay &&
    a.pixelRatio === b.pixelRatio &&
    a.targetRangeMax === b.targetRangeMax &&
    a.yKeys.length === b.yKeys.length &&
    a.yKeys.every((k, i) => k === b.yKeys[i]) &&
    a.bikes.length === b.bikes.length &&
    a.bikes.every((bike, i) => sameBike(bike, b.bikes[i]!)) &&
    (a.targets ?? []).length === (b.targets ?? []).length &&
    (a.targets ?? []).every((t, i) => t === b.targets![i])
  );
}
