// A fitted variant of a geometry import as bike fields: geometry rows per
// size, tyre diameters and one flip chip per variant, with the warnings a
// designer should read before trusting them.
import { createDefaultBike, defaultChipConfig, type ChipConfig, type Geometry } from '@/bike/schema';
import { roundTo } from '@/bike/numeric/numbers';
import type { FitVariant, GeometryImportResponse } from './response';

export interface VariantFields {
  selectedSize: 0;
  geometry: Geometry;
  drivetrainInfo: { tireDiameter: number; tireDiameter_front: number };
  solverInfo: { chipConfigs: ChipConfig[] };
  /** Per size: whether the page published the actual seat angle. */
  staActualPublished: boolean[];
  warnings: string[];
}

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
const sizeKey = (label: string) => label.trim().toLowerCase();

/** The fork group that covers the most sizes (the first of equals). */
function majorityFork(v: FitVariant) {
  return v.forks.reduce((best, f) => (f.sizes.length > best.sizes.length ? f : best), v.forks[0]!);
}

function rimsOf(v: FitVariant): string {
  return JSON.stringify([v.forks.map((f) => f.frontRim).sort(), v.rearRim]);
}

/** Checks the variant lists and answers the chosen fit variant; a mismatch is a programming error. */
export function chosenVariant(response: GeometryImportResponse, index: number): FitVariant {
  const fit = response.fit.variants;
  const published = response.published.variants;
  if (fit.length !== published.length) throw new Error('The fit and the published geometry have different variants');
  fit.forEach((v, g) => {
    if (v.label !== published[g]!.label) throw new Error(`The fit and the published geometry disagree on variant ${g}`);
  });
  const v = fit[index];
  if (!v) throw new Error(`The import has no variant ${index}`);
  if (v.sizes.length === 0) throw new Error(`The variant ${v.label} has no sizes`);
  return v;
}

export function fieldsFromVariant(response: GeometryImportResponse, index: number): VariantFields {
  const v = chosenVariant(response, index);
  const warnings: string[] = [];
  for (const w of response.fit.variants) {
    if (w.status === 'failed') {
      warnings.push(`The geometry of ${w.label} could not be reconciled, so check it against the brand's chart`);
    }
  }

  const defaults = createDefaultBike().geometry;
  const count = v.sizes.length;
  const geometry = Object.fromEntries(
    Object.entries(defaults).map(([key, row]) => [key, Array.from({ length: count }, () => row[0])]),
  ) as unknown as Geometry;
  const htlDefault = defaults.htl[0]!;
  const staEffDefault = defaults.sta_eff[0]!;
  const staActDefault = defaults.sta_act[0]!;
  const noHtl: string[] = [];
  const noStaEff: string[] = [];
  const staActualPublished: boolean[] = [];
  v.sizes.forEach((s, i) => {
    const x = s.inputs;
    geometry.name[i] = s.size;
    geometry.reach[i] = roundTo(x.reach, 1);
    geometry.offset[i] = roundTo(x.offset, 1);
    geometry.lowerHeadset[i] = roundTo(x.lowerHeadset, 1);
    geometry.rc[i] = roundTo(x.rc, 1);
    geometry.bbDrop[i] = roundTo(x.bbDrop, 1);
    geometry.hta[i] = roundTo(x.hta, 2);
    const htl = x.headTubeLength ?? htlDefault;
    if (x.headTubeLength === null) noHtl.push(s.size);
    geometry.htl[i] = x.headTubeLength === null ? htl : roundTo(htl, 1);
    geometry.forkLength[i] = roundTo(x.forkLength ?? x.totalForkLength - x.lowerHeadset - htl, 1);
    if (x.staEffective === null) noStaEff.push(s.size);
    geometry.sta_eff[i] = x.staEffective === null ? staEffDefault : roundTo(x.staEffective, 2);
    geometry.sta_act[i] = x.staActual === null ? staActDefault : roundTo(x.staActual, 2);
    staActualPublished.push(x.staActual !== null);
  });
  if (noHtl.length > 0) {
    warnings.push(
      `The page does not publish the head tube length of ${noHtl.join(', ')}, so their head tube is the default ${htlDefault} mm and their fork length the rest of the fitted fork stack; check the split between the two`,
    );
  }
  if (noStaEff.length > 0) {
    warnings.push(
      `The page does not publish the effective seat angle of ${noStaEff.join(', ')}, so it is the default ${staEffDefault}°; check it against the brand's chart`,
    );
  }

  const front = majorityFork(v);
  const tireDiameter_front = roundTo(front.frontTyreDiameter, 1);
  const tireDiameter = roundTo(v.rearTyreDiameter, 1);
  const offRim = v.forks
    .filter((f) => f !== front && f.frontRim !== front.frontRim)
    .flatMap((f) => f.sizes)
    .sort((a, b) => a - b)
    .map((i) => v.sizes[i]?.size)
    .filter((label): label is string => label !== undefined);
  if (offRim.length > 0) {
    warnings.push(
      `${offRim.join(', ')} ${offRim.length === 1 ? 'runs' : 'run'} a different front wheel from the other sizes; the bike uses the majority wheel`,
    );
  }

  const published = response.published.variants;
  const chipConfigs: ChipConfig[] = [defaultChipConfig(v.label)];
  response.fit.variants.forEach((w, g) => {
    if (g === index) return;
    const chip = defaultChipConfig(w.label);
    const ws = published[g]!.setting;
    const vs = published[index]!.setting;
    if (!same(ws.wheels, vs.wheels) || rimsOf(w) !== rimsOf(v)) {
      if (w.forks.length === 1) {
        const f = roundTo(w.forks[0]!.frontTyreDiameter, 1);
        const r = roundTo(w.rearTyreDiameter, 1);
        chip.frontWheel = f === tireDiameter_front ? 0 : f;
        chip.rearWheel = r === tireDiameter ? 0 : r;
      } else {
        warnings.push(`The sizes of ${w.label} run different front wheels, so its chip has no wheel override`);
      }
    }
    if (!same(ws.forkTravel, vs.forkTravel)) {
      const mine = new Map(v.sizes.map((s) => [sizeKey(s.size), s.inputs.totalForkLength]));
      const deltas = w.sizes
        .filter((s) => mine.has(sizeKey(s.size)))
        .map((s) => s.inputs.totalForkLength - mine.get(sizeKey(s.size))!);
      const mean = deltas.reduce((a, b) => a + b, 0) / deltas.length;
      if (deltas.length > 0 && deltas.every((d) => Math.abs(d - mean) <= 1)) {
        chip.forkLength = roundTo(mean, 1);
      } else {
        warnings.push(
          `The fork length of ${w.label} does not change by the same amount on every size, so its chip has no fork length change`,
        );
      }
    }
    chipConfigs.push(chip);
  });

  return {
    selectedSize: 0,
    geometry,
    drivetrainInfo: { tireDiameter, tireDiameter_front },
    solverInfo: { chipConfigs },
    staActualPublished,
    warnings,
  };
}
