import { describe, expect, it, vi } from 'vitest';
import { readBike, type BikeDefinition } from '../schema';
import { initEngine, setSolverLogger, solverFacade, type SolverLogger } from '../solver';
import { announceOpenFailure, announcePivoraNotes } from './announce';
import {
  bikeDownloadText,
  bikeFileName,
  bikeFileText,
  fileNameOf,
  localBikeOf,
  openBikeFile,
  readFailureMessage,
  savePathOf,
  type OpenBikeFileResult,
} from './bikeFile';
import { pivoraDocumentText, pivoraFile } from './testing/pivoraFixture';

function opened(r: OpenBikeFileResult) {
  if (!r.ok) throw new Error(`open failed: ${r.message}`);
  return r.value;
}

describe('openBikeFile', () => {
  it.each([
    ['a ".tarvo" file that begins with PK', 'PK\u0003\u0004rest', 'bike.tarvo',
      'This file appears to be a ZIP archive. Please extract it and open the .tarvo, .json or .ltx file inside.'],
    ['a JSON list', '[{"brand": "A"}]', 'bike.json', 'File is not a valid Kinetrix bike'],
    ['a JSON text', '"bike"', 'bike.json', 'File is not a valid Kinetrix bike'],
    ['a bike with a bad year', '{"modelYear": "1899"}', 'bike.tarvo', 'File is not a valid Kinetrix bike'],
    ['text that is not JSON', '{"brand": ', 'bike.tarvo', 'Unable to read file — it does not contain valid JSON.'],
    ['a ".LTX" file without the header', '{}', 'BIKE.LTX', 'Not a Pivora file'],
    ['a file over 20 MiB', ' '.repeat(20 * 1024 * 1024 + 1), 'big.json',
      'This file is too large to be a bike file (more than 20 MiB).'],
  ])('refuses %s', (_, text, name, message) => {
    expect(openBikeFile(text, name)).toEqual({ ok: false, message });
  });

  it('refuses a cassette of more cogs than any real one, saying why; reads one of 40', () => {
    const file = (n: number) => JSON.stringify({ drivetrainInfo: { cassetteSize: new Array(n).fill(11) } });
    for (const n of [41, 20_000, 150_000]) {
      expect(openBikeFile(file(n), 'bike.json')).toEqual({
        ok: false,
        message: `File is not a valid Kinetrix bike: a cassette has at most 40 cogs, this one has ${n}.`,
      });
    }
    expect(opened(openBikeFile(file(40), 'bike.json')).bike.drivetrainInfo.cassetteSize).toHaveLength(40);
  });

  it('migrates an old JSON bike and gives it a new id and an empty chip solution', () => {
    const text = JSON.stringify({
      id: 'old-id',
      apiVersion: '0.5.0',
      brand: 'Acme',
      modelYear: 2019,
      isReadOnly: true,
      solverInfo: { shockFlip: false, chipSolution: { error: false, shockStroke: 99 } },
    });
    const { bike, isLinkageFile, notes } = opened(openBikeFile(text, 'old.json'));
    expect(bike.apiVersion).toBe('1.0.0');
    expect(bike.solverInfo.shockFlip).toBe(true);
    expect(bike.solverInfo.chipSolution.error).toBe(true);
    expect(bike).toMatchObject({ brand: 'Acme', modelYear: '2019', isReadOnly: 1 });
    expect(bike.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(isLinkageFile).toBe(false);
    expect(notes).toEqual([]);
  });

  it('imports a file with the Pivora header whatever its name', () => {
    const text = pivoraFile(pivoraDocumentText({ name: 'Imported', settings: [['Cogs', null]] }));
    const { bike, isLinkageFile, notes } = opened(openBikeFile(text, 'notes.txt'));
    expect(isLinkageFile).toBe(true);
    expect(bike.modelName).toBe('Imported');
    expect(localBikeOf({ bike, isLinkageFile, notes }, '/a/notes.txt')).toMatchObject({ database: 3, filePath: '' });
    expect(notes).toEqual(["Cogs is missing or unreadable, so Kinetrix's default is used"]);
  });

  it('reads back the bike file it writes, tab-indented with ISO dates', () => {
    const bike = readBike({
      brand: 'Acme',
      modelName: 'Ridge',
      modelYear: '2024',
      dateCreated: '2024-03-01T10:00:00.000Z',
      geometry: { reach: [440, 460], name: ['S', 'M'] },
      solverInfo: { linkageType: 2, shockStroke: 62.5 },
      drivetrainInfo: { cassetteSize: [50, 10] },
      filePath: '/bikes/ridge.tarvo',
    });
    const text = bikeFileText(bike);
    expect(text).toContain('\n\t"brand": "Acme",');
    expect(text).toContain('"dateCreated": "2024-03-01T10:00:00.000Z"');
    const file = opened(openBikeFile(text, 'ridge.tarvo'));
    const back = file.bike;
    expect(localBikeOf(file, '/b/ridge.tarvo')).toMatchObject({ database: 3, filePath: '/b/ridge.tarvo' });
    const comparable = (b: BikeDefinition) => ({ ...b, id: '', solverInfo: { ...b.solverInfo, chipSolution: null } });
    expect(comparable(back)).toEqual(comparable(bike));
    expect(back.id).not.toBe(bike.id);
    expect(JSON.parse(bikeDownloadText(bike))).toEqual(JSON.parse(text));
  });

  it('reads the solver lock of an old file and never writes it back', () => {
    const bike = readBike({ brand: 'Acme', modelName: 'Ridge', lockSolver: true });
    expect(JSON.parse(bikeFileText(bike))).not.toHaveProperty('lockSolver');
  });
});

describe('file names and paths', () => {
  it.each([
    [{ brand: 'Acme Bikes', modelYear: '2024', modelName: 'Ridge, 29', version: '1.2.0' }, 'Acme_Bikes_2024_Ridge__29_1_2_0.tarvo'],
    [{ brand: '../etc', modelYear: '2024', modelName: 'a\\b/c\u0000d\te\n', version: '' }, '___etc_2024_a_b_c_d_e__.tarvo'],
  ])('names %j', (bike, name) => {
    expect(bikeFileName(bike)).toBe(name);
  });

  it.each([
    ['/Users/a/bikes/one.tarvo', 'one.tarvo'],
    ['C:\\bikes\\two.json\\', 'two.json'],
    ['plain', 'plain'],
    ['', ''],
  ])('the file name of %j is %j', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it('saves back only to bike files', () => {
    expect(savePathOf('/a/b.tarvo')).toBe('/a/b.tarvo');
    expect(savePathOf('/a/b.LTX')).toBeUndefined();
    expect(savePathOf('')).toBeUndefined();
    expect(readFailureMessage('b.tarvo')).toBe('Unable to read b.tarvo.');
    expect(readFailureMessage()).toBe('Unable to read the file.');
  });
});

describe('messages of opened files', () => {
  const logger = () => ({ emit: vi.fn(), toast: vi.fn(() => 'id') });

  it('reports a Pivora failure as an error and any other as a warning', () => {
    const l = logger();
    announceOpenFailure('Not a Pivora file', 'LINKAGE DATA FILE\nVersion 1\n', l);
    announceOpenFailure('File is not a valid Kinetrix bike', '[]', l);
    expect(l.emit.mock.calls).toEqual([
      ['Not a Pivora file', 'error', { feature: 'Bike file import' }],
      ['File is not a valid Kinetrix bike', 'warn', { feature: 'Bike file import' }],
    ]);
    expect(l.toast).toHaveBeenCalledTimes(2);
  });

  it('shows the Pivora notes in one persistent toast and reports each', () => {
    const l = logger();
    announcePivoraNotes(['one', 'two'], l);
    expect(l.toast).toHaveBeenCalledWith('Pivora file opened with changes: one; two', 'warn', { persists: true });
    expect(l.emit.mock.calls.map((c) => c[0])).toEqual(['Pivora import: one', 'Pivora import: two']);
  });
});

// The import sweeps with the page's solver engine. The fixture's shock
// lengthens as the wheel rises, so it is read as a pull shock here. Both checks
// need the engine; without it they fail.
const engineLog = vi.fn<SolverLogger['emit']>();
setSolverLogger({ emit: engineLog });
await initEngine();

const autoFile = (travel: string) =>
  pivoraFile(
    pivoraDocumentText({
      settings: [
        ['shock data', 'PULL AUTO-STROKE'],
        ['Max wheel travel', travel],
      ],
    }),
  );

describe('automatic stroke with the solver engine', () => {
  it('finds the stroke at which the axle has risen by the wheel travel', () => {
    const { bike } = opened(openBikeFile(autoFile('120'), 'auto.ltx'));
    const stroke = bike.solverInfo.shockStroke;
    expect(stroke).toBeGreaterThan(20);
    expect(stroke).toBeLessThan(150);
    // Swept to that stroke, the axle ends within one 0.5 mm shock step of the
    // wheel travel (the sweep stops on the last whole step).
    const sweep = solverFacade.travelSweep(bike, 0.5);
    const last = sweep.points[sweep.points.length - 1]!;
    expect(Math.abs(last[1]![1] - sweep.points[0]![1]![1] - 120)).toBeLessThan(1.5);
  });

  it('says how far the linkage goes when the wheel travel is out of reach', () => {
    const r = openBikeFile(autoFile('900'), 'auto.ltx');
    expect(!r.ok && r.message).toMatch(
      /^Could not reach the file's max wheel travel of 900 mm — the linkage stops at \d+\.\d mm$/,
    );
  });

  it('reports a sweep the engine refuses, with the solver input', () => {
    // The engine refuses a bike whose selected chip does not exist: the sweep
    // it answers has no states.
    const realSweep = solverFacade.travelSweep.bind(solverFacade);
    const sweep = vi
      .spyOn(solverFacade, 'travelSweep')
      .mockImplementation((bike, resolution) =>
        realSweep({ ...bike, solverInfo: { ...bike.solverInfo, selectedChip: 7 } }, resolution),
      );
    engineLog.mockClear();
    try {
      const r = openBikeFile(autoFile('120'), 'auto.ltx');
      expect(r).toEqual({
        ok: false,
        message: 'Could not sweep the linkage to find its shock stroke: pivrax sweep failed: input error (empty sweep)',
      });
    } finally {
      sweep.mockRestore();
    }
    const reports = engineLog.mock.calls.filter((c) => c[1] === 'error');
    expect(reports).toHaveLength(1);
    expect(reports[0]![2]).toMatchObject({ feature: 'Pivora file import' });
    const input = JSON.parse(reports[0]![2]!.attachments![0]!.data as string) as { bikeJson: string; resolution: number };
    expect(input.resolution).toBe(0.5);
    expect(JSON.parse(input.bikeJson)).toMatchObject({ modelName: 'Test Bike', solverInfo: { shockStroke: 150, selectedChip: 7 } });
  });
});
