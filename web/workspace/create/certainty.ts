// How certain a fitted variant is, as the import result shows it: the mean
// certainty, one line per measurement that disagrees with the page, each
// size's own reasons, the reasons all sizes share, and the build warnings.
import { fieldsFromVariant } from './importFields';
import type { GeometryImportResponse } from './response';

const LABELS: Readonly<Record<string, string>> = {
  reach: 'Reach',
  stack: 'Stack',
  headTubeAngle: 'Head Tube Angle',
  headTubeLength: 'Head Tube Length',
  forkOffset: 'Fork Offset',
  forkLength: 'Fork Length',
  bbDrop: 'BB Drop',
  bbDropFront: 'BB Drop Front',
  bbDropRear: 'BB Drop Rear',
  bbHeight: 'BB Height',
  chainstay: 'Chainstay',
  rearCenter: 'Rear Center',
  wheelbase: 'Wheelbase',
  frontCenter: 'Front Center',
  trail: 'Trail',
  topTubeHorizontal: 'Horz. Top Tube',
  seatTubeAngleEffective: 'Seat Tube Angle Eff.',
  seatTubeAngleActual: 'Seat Tube Angle Act.',
  seatTubeLength: 'Seat Tube Length',
};
const ANGLES = new Set(['headTubeAngle', 'seatTubeAngleEffective', 'seatTubeAngleActual']);

export const UNBUILDABLE_LINE = "This setting can't be built into a bike; import again or choose another setting.";
export const FAILED_VARIANT_NOTE =
  'This variant did not fit cleanly, so its geometry may be off. Check it against the page before relying on it.';

export function measurementLabel(measurement: string): string {
  return LABELS[measurement] ?? measurement;
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 === 1 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

export type CertaintySummary =
  | { ok: true; certainty: number; lines: string[]; warnings: string[] }
  | { ok: false; error: unknown; lines: [string] };

export function certaintySummary(response: GeometryImportResponse, index: number): CertaintySummary {
  let warnings: string[];
  try {
    warnings = fieldsFromVariant(response, index).warnings;
  } catch (error) {
    return { ok: false, error, lines: [UNBUILDABLE_LINE] };
  }
  const v = response.fit.variants[index]!;
  const sizes = v.sizes;
  const reasonsBySize = sizes.map((s) => {
    const dropped = s.observations.filter((o) => o.outlier).map((o) => `${o.measurement} '${o.raw}' does not reconcile`);
    return s.certaintyReasons.filter((r) => !dropped.some((d) => r.startsWith(d)));
  });
  const certainty = Math.round(sizes.reduce((a, s) => a + s.certainty, 0) / sizes.length);

  const lines: string[] = [];
  const outliers = new Map<string, { residual: number; size: number }[]>();
  sizes.forEach((s, i) => {
    for (const o of s.observations) {
      if (!o.outlier) continue;
      const list = outliers.get(o.measurement) ?? [];
      list.push({ residual: o.residual, size: i });
      outliers.set(o.measurement, list);
    }
  });
  for (const [measurement, list] of outliers) {
    const label = measurementLabel(measurement);
    const onSizes = [...new Set(list.map((o) => o.size))].sort((a, b) => a - b);
    const where = onSizes.length === sizes.length ? 'on every size' : `on ${onSizes.map((i) => sizes[i]!.size).join(', ')}`;
    const up = list.every((o) => o.residual > 0);
    const down = list.every((o) => o.residual < 0);
    if (!up && !down) {
      lines.push(`${label} disagrees with the printed value ${where}`);
      continue;
    }
    const d = median(list.map((o) => Math.abs(o.residual)));
    if (ANGLES.has(measurement)) {
      lines.push(`${label} is ~${d.toFixed(1)}° ${up ? 'more' : 'less'} than printed ${where}`);
    } else {
      lines.push(`${label} is ~${Math.round(d)} mm ${up ? 'longer' : 'shorter'} than printed ${where}`);
    }
  }
  const shared = reasonsBySize[0]!.filter((r) => reasonsBySize.every((list) => list.includes(r)));
  reasonsBySize.forEach((reasons, i) => {
    const own = reasons.filter((r) => !shared.includes(r));
    if (own.length > 0) lines.push(`${sizes[i]!.size}: ${own.join('; ')}`);
  });
  lines.push(...shared, ...warnings);
  if (lines.length === 0) lines.push('Consistent');
  return { ok: true, certainty, lines, warnings };
}

export interface NoteSection {
  title: string;
  lines: string[];
}

/** "Import notes" and "Fit notes" for a variant, empty sections left out. */
export function noteSections(response: GeometryImportResponse, index: number): NoteSection[] {
  const v = response.fit.variants[index];
  const sections: NoteSection[] = [
    {
      title: 'Import notes',
      lines: [...response.notes, ...response.published.pageIssues, ...response.published.extractionDoubts],
    },
    { title: 'Fit notes', lines: [...response.fit.notes, ...(v?.notes ?? [])] },
  ];
  return sections.filter((s) => s.lines.length > 0);
}
