import { describe, expect, it, vi } from 'vitest';
import { createDefaultBike, readBike, writeBike } from '../schema';
import {
  bikeInfoOf,
  bikeInfoSchema,
  keyedToList,
  readCloudBike,
  readStoredBike,
  readStoredBikeQuietly,
  writeStoredBike,
} from './storedBike';

const pointsList = Array.from({ length: 20 }, (_, i) => [i, i * 2]);
const keyed = (list: unknown[], offset = 0) =>
  Object.fromEntries(list.map((v, i) => [String(i + offset), v]).reverse());

describe('legacy conversions', () => {
  it.each([
    ['isReadOnly true', { isReadOnly: true }, (b: ReturnType<typeof readBike>) => b.isReadOnly, 1],
    ['isCheckedOut false', { isCheckedOut: false }, (b: ReturnType<typeof readBike>) => b.isCheckedOut, 0],
    ['usesIdler false', { solverInfo: { usesIdler: false } }, (b: ReturnType<typeof readBike>) => b.solverInfo.usesIdler, 0],
    ['shockLengthFixed true', { solverInfo: { shockLengthFixed: true } }, (b: ReturnType<typeof readBike>) => b.solverInfo.shockLengthFixed, 1],
    ['shockMirror 1', { solverInfo: { shockMirror: 1 } }, (b: ReturnType<typeof readBike>) => b.solverInfo.shockMirror, true],
    ['shockFlip 0', { solverInfo: { shockFlip: 0 } }, (b: ReturnType<typeof readBike>) => b.solverInfo.shockFlip, false],
    ['shockFlip "yes"', { solverInfo: { shockFlip: 'yes' } }, (b: ReturnType<typeof readBike>) => b.solverInfo.shockFlip, true],
    ['shockFlip ""', { solverInfo: { shockFlip: '' } }, (b: ReturnType<typeof readBike>) => b.solverInfo.shockFlip, false],
    ['modelYear 2019', { modelYear: 2019 }, (b: ReturnType<typeof readBike>) => b.modelYear, '2019'],
    ['author null', { author: null }, (b: ReturnType<typeof readBike>) => b.author, ''],
    ['chainLocked true', { drivetrainInfo: { derailleur: null, chainLocked: true } }, (b: ReturnType<typeof readBike>) => b.drivetrainInfo.chainLocked, 1],
    ['derailleur record', { drivetrainInfo: { derailleur: { presetId: 'sram-ttype', family: 'sram-ttype' } } }, (b: ReturnType<typeof readBike>) => b.drivetrainInfo.derailleur, 'sram-ttype'],
    ['derailleur 5', { drivetrainInfo: { derailleur: 5 } }, (b: ReturnType<typeof readBike>) => b.drivetrainInfo.derailleur, null],
    ['chip list as text "[]"', { solverInfo: { chipConfigs: '[]' } }, (b: ReturnType<typeof readBike>) => b.solverInfo.chipConfigs.map((c) => c.name), ['Default']],
  ])('%s', (_name, doc, pick, expected) => {
    expect(pick(readStoredBike(doc))).toEqual(expected);
  });

  it('reads points keyed by index in any order', () => {
    expect(readStoredBike({ points: keyed(pointsList) }).points).toEqual(pointsList);
  });

  it('refuses points keyed 1 to 20', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => readStoredBike({ points: keyed(pointsList, 1) })).toThrow();
    expect(spy).toHaveBeenCalledWith('points: Linkage points must have 20 values');
    spy.mockRestore();
  });

  it('refuses a chip list text that is not JSON', () => {
    expect(readStoredBikeQuietly({ solverInfo: { chipConfigs: '[{' } })).toBeNull();
  });

  it('converts keyed chip offsets and the chip solution', () => {
    const bike = readStoredBike({
      solverInfo: {
        chipConfigs: JSON.stringify([{ name: 'A', primary: keyed(pointsList), secondary: keyed(pointsList) }]),
        chipSolution: {
          error: false,
          issue: { kind: 'invalidAttachment', code: 4 },
          points: keyed(pointsList),
          solvePoints: keyed(pointsList),
          drivetrainInfo: { cassetteSize: 'bad', derailleur: { presetId: 'sram-eagle' } },
        },
      },
    });
    expect(bike.solverInfo.chipConfigs[0]!.primary).toEqual(pointsList);
    expect(bike.solverInfo.chipSolution.issue).toEqual({ kind: 'unknown' });
    expect(bike.solverInfo.chipSolution.points).toEqual(pointsList);
    expect(bike.solverInfo.chipSolution.drivetrainInfo.derailleur).toBe('sram-eagle');
    expect(bike.solverInfo.chipSolution.drivetrainInfo.cassetteSize).toEqual(createDefaultBike().drivetrainInfo.cassetteSize);
  });

  it('keeps a chip issue that names its attachment, and reads a null chip solution as empty', () => {
    const issue = { kind: 'invalidAttachment', code: 4, attachment: 'bbAttachedTo' };
    expect(readStoredBike({ solverInfo: { chipSolution: { issue } } }).solverInfo.chipSolution.issue).toEqual(issue);
    expect(readStoredBike({ solverInfo: { chipSolution: null } }).solverInfo.chipSolution.error).toBe(true);
  });

  it.each([
    [[50], 'sram-eagle', [50, 42, 36, 32, 28, 24, 21, 18, 16, 14, 12, 10]],
    [[46, 11], 'shimano-m8100-sgs', [46, 11]],
    [[], 'shimano-m8100-sgs', [51, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 10]],
    [[45], 'shimano-m8100-gs', [45, 40, 36, 32, 28, 24, 21, 18, 16, 14, 12, 10]],
    [[11, 52, 30], 'sram-ttype', [52, 30, 11]],
  ])('picks the derailleur of cassette %j', (cassetteSize, derailleur, cassette) => {
    const bike = readStoredBike({ drivetrainInfo: { cassetteSize } });
    expect(bike.drivetrainInfo.derailleur).toBe(derailleur);
    expect(bike.drivetrainInfo.cassetteSize).toEqual(cassette);
  });

  it('leaves a drivetrain that names its derailleur alone', () => {
    expect(readStoredBike({ drivetrainInfo: { cassetteSize: [50], derailleur: null } }).drivetrainInfo.cassetteSize).toEqual([50]);
  });

  it('refuses what it cannot convert, as the reader does', () => {
    expect(readStoredBikeQuietly(null)).toBeNull();
    expect(readStoredBikeQuietly([1, 2])).toBeNull();
    expect(readStoredBikeQuietly('bike')).toBeNull();
    expect(readStoredBikeQuietly({ modelYear: 1850 })).toBeNull();
  });
});

describe('migration of documents before 1.0.0', () => {
  it.each([
    [{ apiVersion: '0.3.0', solverInfo: {} }, '1.0.0', true],
    [{ apiVersion: '0.3.0', solverInfo: { shockFlip: true } }, '1.0.0', false],
    [{ apiVersion: '0.3.0', solverInfo: { shockFlip: 0 } }, '1.0.0', true],
    [{ apiVersion: '0.3.0' }, '1.0.0', true],
    [{ apiVersion: 'legacy', solverInfo: { shockFlip: false } }, '1.0.0', true],
    [{ solverInfo: { shockFlip: true } }, '1.0.0', true],
    [{ apiVersion: '1.2.0', solverInfo: { shockFlip: true } }, '1.2.0', true],
  ])('%j reads as %s with shockFlip %s', (doc, apiVersion, shockFlip) => {
    const bike = readStoredBike(doc);
    expect(bike.apiVersion).toBe(apiVersion);
    expect(bike.solverInfo.shockFlip).toBe(shockFlip);
  });

  it('leaves a document with an unreadable solverInfo unmigrated, and refuses it', () => {
    expect(readStoredBikeQuietly({ apiVersion: '0.3.0', solverInfo: 'x' })).toBeNull();
  });
});

describe('cloud forms', () => {
  const baseInfo = {
    id: 'abc',
    brand: 'B',
    modelYear: '2024',
    modelName: 'M',
    version: '1',
    author: 'A',
    company: 'C',
    database: 1,
    checkedOutBy: 'x@y.z',
    isCheckedOut: 1,
    isReadOnly: false,
    apiVersion: '1.0.0',
    selectedSize: 0,
    dateCreated: { seconds: 1 },
    dateUpdated: '2024-01-01T00:00:00Z',
    extra: 'dropped',
  };

  it('keeps a check-out only in the team library', () => {
    const priv = bikeInfoSchema.parse(baseInfo);
    expect(priv.isCheckedOut).toBe(0);
    expect(priv.checkedOutBy).toBe('');
    expect(priv.isReadOnly).toBe(0);
    expect(priv).not.toHaveProperty('extra');
    const team = bikeInfoSchema.parse({ ...baseInfo, database: 2 });
    expect(team.isCheckedOut).toBe(1);
    expect(team.checkedOutBy).toBe('x@y.z');
  });

  it.each([
    [{ id: '' }],
    [{ database: 3 }],
    [{ modelYear: 1899 }],
    [{ dateCreated: undefined }],
  ])('refuses the listing with %j', (patch) => {
    expect(bikeInfoSchema.safeParse({ ...baseInfo, ...patch }).success).toBe(false);
  });

  it('reads a numeric model year and cuts long texts', () => {
    const info = bikeInfoSchema.parse({ ...baseInfo, modelYear: 2021, brand: 'x'.repeat(60), author: null });
    expect(info.modelYear).toBe('2021');
    expect(info.brand).toHaveLength(50);
    expect(info.author).toBe('');
  });

  it('writes a body with chips as one JSON text and reads it back through the merge', () => {
    const bike = readBike({
      id: 'cloud-1',
      filePath: '/tmp/x.json',
      solveId: 's',
      lockSolver: true,
      brand: 'Brand',
      points: pointsList,
      solverInfo: { chipConfigs: [{}, { name: 'Low', hta: -1 }, { name: 'High', reach: 5 }], selectedChip: 2 },
    });
    const body = writeStoredBike(bike);
    expect(Object.keys(body).sort()).toEqual(['drivetrainInfo', 'geometry', 'outline', 'points', 'solverInfo']);
    expect(typeof body.solverInfo.chipConfigs).toBe('string');
    expect(body.solverInfo.chipSolution).toBeNull();
    expect(body.points['19']).toEqual([19, 38]);
    const listing = bikeInfoOf(bike);
    const back = readCloudBike(JSON.parse(JSON.stringify(body)), JSON.parse(JSON.stringify(listing)));
    expect(back.solverInfo.chipConfigs).toEqual(bike.solverInfo.chipConfigs);
    expect(back.solverInfo.selectedChip).toBe(2);
    expect(back.points).toEqual(pointsList);
    expect(back.id).toBe('cloud-1');
    expect(back.filePath).toBe('');
    expect(back).not.toHaveProperty('solveId');
    expect(back).not.toHaveProperty('lockSolver');
    expect(back.dateCreated.getTime()).toBe(bike.dateCreated.getTime());
  });

  it('round-trips a stored bike file text', () => {
    const bike = createDefaultBike();
    expect(readStoredBike(JSON.parse(writeBike(bike)))).toEqual(bike);
  });

  it('turns keyed records into lists only when the keys are exactly 0..n−1', () => {
    expect(keyedToList({})).toEqual([]);
    expect(keyedToList({ 1: 'b', 0: 'a' })).toEqual(['a', 'b']);
    expect(keyedToList({ 0: 'a', 2: 'c' })).toEqual({ 0: 'a', 2: 'c' });
    expect(keyedToList({ 0: 'a', x: 'c' })).toEqual({ 0: 'a', x: 'c' });
  });
});

describe('bad stored documents', () => {
  const junk: unknown[] = [null, 'x', '[', [], {}, NaN, true, 0, { presetId: 3 }, [{}], { 0: 'a' }];
  const places: string[][] = [
    ['points'],
    ['modelYear'],
    ['apiVersion'],
    ['solverInfo'],
    ['solverInfo', 'chipConfigs'],
    ['solverInfo', 'chipSolution'],
    ['solverInfo', 'chipSolution', 'issue'],
    ['solverInfo', 'chipSolution', 'drivetrainInfo'],
    ['solverInfo', 'shockFlip'],
    ['drivetrainInfo'],
    ['drivetrainInfo', 'cassetteSize'],
    ['drivetrainInfo', 'derailleur'],
    ['outline'],
  ];

  it('reads or refuses, never crashes', () => {
    for (const place of places) {
      for (const value of junk) {
        const doc: Record<string, unknown> = {
          apiVersion: '0.5.0',
          solverInfo: { chipConfigs: '[{}]', chipSolution: { drivetrainInfo: {} } },
          drivetrainInfo: { cassetteSize: [50] },
        };
        let holder = doc;
        for (const key of place.slice(0, -1)) holder = holder[key] as Record<string, unknown>;
        holder[place[place.length - 1]!] = value;
        expect(() => readStoredBikeQuietly(doc)).not.toThrow();
      }
    }
  });
});
