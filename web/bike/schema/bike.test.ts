import { describe, expect, it, vi } from 'vitest';
import {
  checkBike,
  createDefaultBike,
  readBike,
  readBikeQuietly,
  selectedChainLinks,
  selectedCrankLength,
  writeBike,
  type BikeDefinition,
} from './bike';
import { geometryAtSize, GEOMETRY_ROWS } from './geometry';
import { pinnedShockEye, solverInfoFields, chipConfigFields } from './solverInfo';
import { drivetrainInfoFields } from './drivetrain';
import { linkTopology, pointKey } from './points';

type Json = Record<string, unknown>;

function issuesOf(value: unknown) {
  const r = checkBike(value);
  if (r.ok) throw new Error('expected a refusal');
  return r.issues;
}

describe('a new bike', () => {
  it('reads an empty record as a complete default bike', () => {
    const bike = readBike({});
    expect(bike.geometry.name).toEqual(['Size 0']);
    expect(bike.geometry.reach).toEqual([450]);
    expect(bike.geometry.hta).toEqual([64]);
    expect(bike.geometry.rc).toEqual([430]);
    expect(bike.points).toHaveLength(20);
    expect(bike.points[18]).toEqual([0, 600]);
    expect(bike.solverInfo).toMatchObject({ linkageType: 1, wheelAttachedTo: 2, shock2AttachedTo: 3, selectedChip: 0 });
    expect(bike.solverInfo.chipConfigs.map((c) => c.name)).toEqual(['Default']);
    expect(bike.solverInfo.chipSolution.error).toBe(true);
    expect(bike.solverInfo.chipSolution.shockStroke).toBe(55);
    expect(bike.drivetrainInfo.cassetteSize).toEqual([51, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 10]);
    expect(bike.drivetrainInfo.derailleur).toBe('shimano-m8100-sgs');
    expect(bike.modelYear).toBe(String(new Date().getFullYear()));
    expect(bike.version).toBe('0.1.0');
    expect(bike.database).toBe(1);
    expect(bike.apiVersion).toBe('1.0.0');
    expect(bike.outline).toEqual({
      sizes: [{}],
      seatpostDiameter: 31.6,
      rotorSize: 200,
      pivotDiameters: {},
      tubes: { topTube: { front: 35, rear: 35 }, downTube: { front: 45, rear: 45 }, seatTube: { front: 38, rear: 38 } },
    });
    expect(bike).not.toHaveProperty('solveId');
    expect(bike.dateCreated).toBeInstanceOf(Date);
  });

  it('round-trips through the writer and the reader unchanged', () => {
    const bike = createDefaultBike();
    const text = writeBike(bike);
    const again = readBike(JSON.parse(text));
    expect(again).toEqual(bike);
    expect(writeBike(again)).toBe(text);
    expect(JSON.parse(text).dateCreated).toBe(bike.dateCreated.toISOString());
  });

  it('round-trips a bike with every kind of field set, reading and leaving out an old solver lock', () => {
    const bike = readBike({
      brand: 'Brand',
      solveId: 's1',
      lockSolver: true,
      points: Array.from({ length: 20 }, (_, i) => [i, 100 - i]),
      geometry: { reach: [440, 460], name: ['S', 'M'], chainLinks: [116, 118] },
      solverInfo: { linkageType: 2, chipConfigs: [{}, { name: 'Low', hta: -1 }], selectedChip: 1 },
      outline: {
        dropperModel: 'oneup-v3',
        shockModel: 'fox-dhx2-2025',
        sizes: [{ topTube: [{ t: 0.5, n: 3 }], dropper: { insertion: 278, travel: 200, position: 150, exposed: 40 } }],
      },
    });
    expect(bike).not.toHaveProperty('lockSolver');
    const text = writeBike(bike);
    expect(JSON.parse(text)).not.toHaveProperty('lockSolver');
    expect(readBike(JSON.parse(text))).toEqual(bike);
    expect(JSON.parse(writeBike(bike, '\t'))).toEqual(JSON.parse(text));
  });
});

describe('clamping and cutting', () => {
  const year = String(new Date().getFullYear());
  it.each([
    ['hta 200', { geometry: { hta: [200] } }, (b: BikeDefinition) => b.geometry.hta, [170]],
    ['hta at its lower end', { geometry: { hta: [10] } }, (b: BikeDefinition) => b.geometry.hta, [10]],
    ['reach past 5000', { geometry: { reach: [5001] } }, (b: BikeDefinition) => b.geometry.reach, [5000]],
    ['chainring 7.6', { drivetrainInfo: { chainringSize: 7.6 } }, (b: BikeDefinition) => b.drivetrainInfo.chainringSize, 8],
    ['chainring 100.5', { drivetrainInfo: { chainringSize: 100.5 } }, (b: BikeDefinition) => b.drivetrainInfo.chainringSize, 100],
    ['chain links', { geometry: { reach: [1, 2, 3, 4], chainLinks: [117, 500, -4, 115] } }, (b: BikeDefinition) => b.geometry.chainLinks, [118, 392, 0, 116]],
    ['crank lengths', { geometry: { reach: [1, 2, 3, 4], crankLength: [0, -5, 90, 175] } }, (b: BikeDefinition) => b.geometry.crankLength, [170, 170, 100, 175]],
    ['cassette', { drivetrainInfo: { cassetteSize: [10, 7, 120, 42.4] } }, (b: BikeDefinition) => b.drivetrainInfo.cassetteSize, [100, 42, 10, 8]],
    ['shock stroke', { solverInfo: { shockStroke: 151 } }, (b: BikeDefinition) => b.solverInfo.shockStroke, 150],
    ['shock length', { solverInfo: { shockLength: 10 } }, (b: BikeDefinition) => b.solverInfo.shockLength, 20],
    ['chip stem delta', { solverInfo: { chipConfigs: [{ stemLength: 12.5 }, { stemLength: -900 }] } }, (b: BikeDefinition) => b.solverInfo.chipConfigs.map((c) => c.stemLength), [13, -500]],
    ['chip tyre override', { solverInfo: { chipConfigs: [{ rearWheel: 0, frontWheel: 20 }] } }, (b: BikeDefinition) => [b.solverInfo.chipConfigs[0]!.rearWheel, b.solverInfo.chipConfigs[0]!.frontWheel], [0, 50]],
    ['brand of 60 characters', { brand: 'b'.repeat(60) }, (b: BikeDefinition) => b.brand, 'b'.repeat(50)],
    ['brand cut inside a surrogate pair', { brand: 'b'.repeat(49) + '😀' }, (b: BikeDefinition) => b.brand, 'b'.repeat(49)],
    ['version of 25 characters', { version: 'v'.repeat(25) }, (b: BikeDefinition) => b.version, 'v'.repeat(20)],
    ['model name of 300 characters', { modelName: 'm'.repeat(300) }, (b: BikeDefinition) => b.modelName.length, 255],
    ['model year 1900', { modelYear: '1900' }, (b: BikeDefinition) => b.modelYear, '1900'],
    ['model year 3000', { modelYear: '3000' }, (b: BikeDefinition) => b.modelYear, '3000'],
    ['missing year', {}, (b: BikeDefinition) => b.modelYear, year],
    ['attachment code 9', { solverInfo: { shock1AttachedTo: 9 } }, (b: BikeDefinition) => b.solverInfo.shock1AttachedTo, 5],
    ['wheel on the frame', { solverInfo: { wheelAttachedTo: 0 } }, (b: BikeDefinition) => b.solverInfo.wheelAttachedTo, 1],
    ['database 7', { database: 7 }, (b: BikeDefinition) => b.database, 3],
  ])('%s', (_name, input, pick, expected) => {
    expect(pick(readBike(input))).toEqual(expected);
  });

  it.each([
    [7, 2, 1],
    [-3, 2, 0],
    [0.6, 2, 1],
    [0.4, 2, 0],
    [5, 1, 0],
  ])('selectedSize %s on %s sizes reads as %s', (selectedSize, sizes, expected) => {
    const reach = Array.from({ length: sizes }, () => 450);
    expect(readBike({ selectedSize, geometry: { reach } }).selectedSize).toBe(expected);
  });

  it('fits geometry rows to the sizes of reach', () => {
    const bike = readBike({ geometry: { reach: [400, 420, 440], hta: [63], stack: [600, 610], name: ['S', 'M'] } });
    expect(bike.geometry.hta).toEqual([63, 63, 63]);
    expect(bike.geometry.stack).toEqual([600, 610, 600]);
    expect(bike.geometry.name).toEqual(['Size 0', 'Size 1', 'Size 2']);
    expect(bike.geometry.crankLength).toEqual([170, 170, 170]);
    for (const row of GEOMETRY_ROWS) expect((bike.geometry as Json)[row]).toHaveLength(3);
  });

  it('clamps the chip index and names chip 0 Default', () => {
    const bike = readBike({ solverInfo: { selectedChip: 5, chipConfigs: [{ name: 'Stock' }, { name: 'Low' }] } });
    expect(bike.solverInfo.selectedChip).toBe(1);
    expect(bike.solverInfo.chipConfigs.map((c) => c.name)).toEqual(['Default', 'Low']);
  });

  it('reads an empty chip list as the default one-chip list', () => {
    const bike = readBike({ solverInfo: { chipConfigs: [], selectedChip: 3 } });
    expect(bike.solverInfo.chipConfigs).toHaveLength(1);
    expect(bike.solverInfo.chipConfigs[0]!.name).toBe('Default');
    expect(bike.solverInfo.selectedChip).toBe(0);
  });

  it('fits the outline sizes to the geometry', () => {
    const four = [{ seatTubeStraight: 1 }, { seatTubeStraight: 2 }, { seatTubeStraight: 3 }, { seatTubeStraight: 4 }];
    expect(readBike({ geometry: { reach: [1, 2] }, outline: { sizes: four } }).outline.sizes).toEqual([
      { seatTubeStraight: 1 },
      { seatTubeStraight: 2 },
    ]);
    expect(readBike({ geometry: { reach: [1, 2, 3] }, outline: { sizes: [] } }).outline.sizes).toEqual([{}, {}, {}]);
  });

  it('repairs outline fields instead of refusing', () => {
    const outline = readBike({
      outline: {
        pivotDiameters: { '3': 6, '25': 14, '4': 'x', '19': 22 },
        seatpostDiameter: 34.9,
        tubes: { seatTube: { front: 35, rear: 35 }, topTube: 'bad' },
        rotorSize: 190,
        dropperModel: 'no-such',
        shockModel: 'rockshox-vivid-coil-2027',
        sizes: [
          {
            topTube: [{ t: 0.1, n: 1 }, 'bad', { t: 0.2 }, { t: 0.3, n: 3 }, { t: 0.4, n: 4 }, { t: 0.5, n: 5 }, { t: 0.6, n: 6 }, { t: 0.7, n: 7 }],
            downTube: 'bad',
            topTubeDrop: 'x',
            dropper: { insertion: 278, travel: 200, position: 250, exposed: -1, postTravel: 'x' },
          },
        ],
      },
    }).outline;
    expect(outline.pivotDiameters).toEqual({ '3': 10, '19': 22 });
    expect(outline.tubes.seatTube).toEqual({ front: 36.9, rear: 36.9 });
    expect(outline.tubes.topTube).toEqual({ front: 35, rear: 35 });
    expect(outline.rotorSize).toBe(200);
    expect(outline).not.toHaveProperty('dropperModel');
    expect(outline.shockModel).toBe('rockshox-vivid-coil-2027');
    expect(outline.sizes[0]).toEqual({
      topTube: [
        { t: 0.1, n: 1 },
        { t: 0.3, n: 3 },
        { t: 0.4, n: 4 },
        { t: 0.5, n: 5 },
        { t: 0.6, n: 6 },
      ],
      dropper: { insertion: 278, travel: 200, position: 200 },
    });
  });

  it('reads an unreadable outline, size list or dropper as its fallback', () => {
    expect(readBike({ outline: 'nonsense' }).outline.seatpostDiameter).toBe(31.6);
    expect(readBike({ outline: { sizes: 'x' } }).outline.sizes).toEqual([{}]);
    expect(readBike({ outline: { sizes: [{ dropper: { travel: -1 } }] } }).outline.sizes).toEqual([{}]);
    expect(readBike({ outline: { pivotDiameters: [1, 2] } }).outline.pivotDiameters).toEqual({});
  });

  it('drops unknown keys at every level', () => {
    const bike = readBike({
      extra: 1,
      geometry: { extraRow: [1] },
      solverInfo: { extra: true, chipConfigs: [{ extra: 1 }] },
      drivetrainInfo: { extra: 'x' },
      outline: { extra: 2, sizes: [{ extra: 3 }] },
    }) as unknown as Json;
    expect(bike).not.toHaveProperty('extra');
    expect(bike.geometry).not.toHaveProperty('extraRow');
    expect(bike.solverInfo).not.toHaveProperty('extra');
    expect((bike.solverInfo as { chipConfigs: Json[] }).chipConfigs[0]).not.toHaveProperty('extra');
    expect(bike.drivetrainInfo).not.toHaveProperty('extra');
    expect(bike.outline).not.toHaveProperty('extra');
    expect((bike.outline as { sizes: Json[] }).sizes[0]).toEqual({});
  });

  it('reads dates in the stored forms', () => {
    expect(readBike({ dateCreated: { seconds: 1700000000, nanoseconds: 5 } }).dateCreated.toISOString()).toBe(
      '2023-11-14T22:13:20.000Z',
    );
    expect(readBike({ dateCreated: '2024-01-02T03:04:05Z' }).dateCreated.toISOString()).toBe('2024-01-02T03:04:05.000Z');
    expect(readBike({ dateUpdated: new Date(0) }).dateUpdated.getTime()).toBe(0);
  });

  it('keeps an unknown derailleur id out of the bike', () => {
    expect(readBike({ drivetrainInfo: { derailleur: 'sram-nx' } }).drivetrainInfo.derailleur).toBeNull();
    expect(readBike({ drivetrainInfo: { derailleur: 'sram-eagle' } }).drivetrainInfo.derailleur).toBe('sram-eagle');
  });

  it('keeps attachment codes outside the linkage class for the solver to judge', () => {
    const bike = readBike({ solverInfo: { linkageType: 0, shock2AttachedTo: 4, link4AttachedTo: 5 } });
    expect(bike.solverInfo.shock2AttachedTo).toBe(4);
    expect(bike.solverInfo.link4AttachedTo).toBe(5);
  });
});

describe('bounded fields', () => {
  type Part = 'bike' | 'solverInfo' | 'chipConfigs' | 'drivetrainInfo' | 'geometry';

  /** The value `key` of `record` reads as when the document gives it `value`. */
  function readAs(field: string, value: number): unknown {
    const [record, key] = field.split('.') as [Part, string];
    switch (record) {
      case 'bike':
        return (readBike({ [key]: value }) as unknown as Json)[key];
      case 'solverInfo':
        return (readBike({ solverInfo: { [key]: value } }).solverInfo as unknown as Json)[key];
      case 'chipConfigs':
        return (readBike({ solverInfo: { chipConfigs: [{ [key]: value }] } }).solverInfo.chipConfigs[0] as unknown as Json)[key];
      case 'drivetrainInfo':
        if (key === 'cassetteSize') return readBike({ drivetrainInfo: { cassetteSize: [value] } }).drivetrainInfo.cassetteSize[0];
        return (readBike({ drivetrainInfo: { [key]: value } }).drivetrainInfo as unknown as Json)[key];
      case 'geometry':
        return (readBike({ geometry: { [key]: [value] } }).geometry as unknown as Record<string, number[]>)[key]![0];
    }
  }

  const attachments = ['bbAttachedTo', 'shock1AttachedTo', 'shock2AttachedTo', 'link4AttachedTo', 'link5AttachedTo',
    'brakeAttachedTo', 'idlerAttachedTo', 'lowerIdlerAttachedTo', 'DAQ1AttachedTo', 'DAQ2AttachedTo'];
  const lengths = ['reach', 'htl', 'forkLength', 'offset', 'lowerHeadset', 'rc', 'stl', 'nsh', 'insertion', 'bbDrop',
    'bbOffset', 'upperHeadset', 'stemLength', 'stemSpacers', 'stemStack', 'barHeight'];
  // [field, below its range, read as, above its range, read as]
  const BOUNDED: [string, number, number, number, number][] = [
    ['bike.database', -1, 0, 4, 3],
    ['bike.selectedSize', -3, 0, 7, 0],
    ['solverInfo.bumpHeight', -1, 0, 2001, 2000],
    ['solverInfo.linkageType', -1, 0, 3, 2],
    ...attachments.map((k): [string, number, number, number, number] => [`solverInfo.${k}`, -1, 0, 6, 5]),
    ['solverInfo.wheelAttachedTo', 0, 1, 6, 5],
    ['solverInfo.shockLength', 19, 20, 1001, 1000],
    ['solverInfo.shockExtLength', -2001, -2000, 2001, 2000],
    ['solverInfo.shockStroke', -1, 0, 151, 150],
    ['solverInfo.forkTravel', -1, 0, 2001, 2000],
    ['solverInfo.daqLength', -1, 0, 501, 500],
    ['solverInfo.daqStroke', -1, 0, 201, 200],
    ['solverInfo.sliderRef', -1, 0, 3, 2],
    ['solverInfo.selectedChip', -2, 0, 5, 0],
    ['chipConfigs.rearWheel', 49, 50, 5001, 5000],
    ['chipConfigs.frontWheel', 49, 50, 5001, 5000],
    ...['stemLength', 'stemSpacers', 'barHeight'].map((k): [string, number, number, number, number] => [`chipConfigs.${k}`, -501, -500, 501, 500]),
    ...['lowerHeadset', 'reach', 'forkLength', 'offset'].map((k): [string, number, number, number, number] => [`chipConfigs.${k}`, -201, -200, 201, 200]),
    ['chipConfigs.hta', -21, -20, 21, 20],
    ['chipConfigs.shockLength', -981, -980, 981, 980],
    ['chipConfigs.shockStroke', -151, -150, 151, 150],
    ...['chainringSize', 'idlerSize', 'lowerIdlerSize', 'cassetteSize'].map((k): [string, number, number, number, number] => [`drivetrainInfo.${k}`, 7, 8, 101, 100]),
    ['drivetrainInfo.tireDiameter', 49, 50, 5001, 5000],
    ['drivetrainInfo.tireDiameter_front', 49, 50, 5001, 5000],
    ...lengths.map((k): [string, number, number, number, number] => [`geometry.${k}`, -5001, -5000, 5001, 5000]),
    ...['hta', 'sta_eff', 'sta_act'].map((k): [string, number, number, number, number] => [`geometry.${k}`, 9, 10, 171, 170]),
    ['geometry.chainLinks', -2, 0, 394, 392],
    ['geometry.crankLength', 99, 100, 201, 200],
  ];

  it.each(BOUNDED)('%s reads %d as %d and %d as %d', (field, lowIn, lowOut, highIn, highOut) => {
    expect(readAs(field, lowIn)).toBe(lowOut);
    expect(readAs(field, highIn)).toBe(highOut);
  });

  it('holds every numeric field whose reading bounds it', () => {
    const records: [Part, Json][] = [
      ['solverInfo', solverInfoFields],
      ['chipConfigs', chipConfigFields],
      ['drivetrainInfo', drivetrainInfoFields],
    ];
    const bounded = new Set<string>(['bike.database', 'bike.selectedSize']);
    for (const [record, fields] of records) {
      for (const [key, schema] of Object.entries(fields)) {
        // A number field, or a list of numbers read by its first entry.
        const field = schema as { safeParse: (x: unknown) => { success: boolean; data?: unknown } };
        const probe = (v: number) => {
          const one = field.safeParse(v);
          if (one.success) return one.data;
          const list = field.safeParse([v]);
          return list.success && Array.isArray(list.data) ? list.data[0] : undefined;
        };
        const high = probe(1e9);
        const low = probe(-1e9);
        if (high === undefined || low === undefined) continue;
        if (high !== 1e9 || low !== -1e9) bounded.add(`${record}.${key}`);
      }
    }
    for (const key of GEOMETRY_ROWS.filter((k) => k !== 'name')) {
      if (readAs(`geometry.${key}`, 1e9) !== 1e9 || readAs(`geometry.${key}`, -1e9) !== -1e9) bounded.add(`geometry.${key}`);
    }
    expect(BOUNDED.map((r) => r[0]).sort()).toEqual([...bounded].sort());
  });
});

describe('refusals', () => {
  it.each([
    ['modelYear 1899', { modelYear: '1899' }, 'modelYear', 'Year must be at least 1900'],
    ['modelYear 3001', { modelYear: '3001' }, 'modelYear', 'Year must be at most 3000'],
    ['modelYear 2024.5', { modelYear: '2024.5' }, 'modelYear', 'Year must be an integer'],
    ['modelYear abc', { modelYear: 'abc' }, 'modelYear', 'Year must be an integer'],
    ['modelYear in hexadecimal', { modelYear: '0x7E8' }, 'modelYear', 'Year must be an integer'],
    ['an empty modelYear', { modelYear: '' }, 'modelYear', 'Year must be an integer'],
    ['apiVersion 0.9.2', { apiVersion: '0.9.2' }, 'apiVersion', 'A bike stored before apiVersion 1.0.0 must be read with readStoredBike'],
    ['apiVersion abc', { apiVersion: 'abc' }, 'apiVersion', 'A bike stored before apiVersion 1.0.0 must be read with readStoredBike'],
    ['19 points', { points: Array.from({ length: 19 }, () => [0, 0]) }, 'points', 'Linkage points must have 20 values'],
    ['an empty cassette', { drivetrainInfo: { cassetteSize: [] } }, 'drivetrainInfo.cassetteSize', undefined],
    ['a cassette of 41 cogs', { drivetrainInfo: { cassetteSize: new Array(41).fill(12) } }, 'drivetrainInfo.cassetteSize', 'A cassette has at most 40 cogs'],
    ['a cassette of 20,000 cogs', { drivetrainInfo: { cassetteSize: new Array(20_000).fill(12) } }, 'drivetrainInfo.cassetteSize', 'A cassette has at most 40 cogs'],
    ['21 chip offsets', { solverInfo: { chipConfigs: [{ primary: Array.from({ length: 21 }, () => [0, 0]) }] } }, 'solverInfo.chipConfigs.0.primary', 'Linkage points must have 20 values'],
    ['an invalid date', { dateCreated: 'not a date' }, 'dateCreated', 'Invalid date'],
  ])('refuses %s', (_name, input, path, message) => {
    const issues = issuesOf(input);
    const issue = issues.find((i) => i.path === path);
    expect(issue).toBeDefined();
    if (message) expect(issue!.message).toBe(message);
  });

  it.each([
    ['a year given as a number', { modelYear: 2024 }, 'modelYear'],
    ['a point pair with text', { points: [[1, '2'], ...Array.from({ length: 19 }, () => [0, 0])] }, 'points.0.1'],
    ['NaN', { geometry: { reach: [NaN] } }, 'geometry.reach.0'],
    ['infinity', { solverInfo: { shockStroke: Infinity } }, 'solverInfo.shockStroke'],
    ['a number written as text', { solverInfo: { shockStroke: '55' } }, 'solverInfo.shockStroke'],
    ['a boolean flag', { isReadOnly: true }, 'isReadOnly'],
    ['a flag of 2', { solverInfo: { usesIdler: 2 } }, 'solverInfo.usesIdler'],
    ['an unknown pinned end', { solverInfo: { shockPinnedEnd: 'middle' } }, 'solverInfo.shockPinnedEnd'],
    ['a brand that is not text', { brand: 5 }, 'brand'],
  ])('refuses %s with a type issue', (_name, input, path) => {
    expect(issuesOf(input).map((i) => i.path)).toContain(path);
  });

  it('collects every refusal', () => {
    const issues = issuesOf({ modelYear: '1800', apiVersion: '0.1', brand: 1 });
    expect(issues.map((i) => i.path).sort()).toEqual(['apiVersion', 'brand', 'modelYear']);
  });

  it.each([['1.4'], ['2.0.0'], ['1.0.0'], ['10']])('accepts apiVersion %s', (apiVersion) => {
    expect(readBike({ apiVersion }).apiVersion).toBe(apiVersion);
  });

  it('throws in the throwing form and gives null in the quiet form', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => readBike({ modelYear: '1899' })).toThrow();
    expect(spy).toHaveBeenCalledWith('modelYear: Year must be at least 1900');
    spy.mockRestore();
    expect(readBikeQuietly({ modelYear: '1899' })).toBeNull();
    expect(readBikeQuietly('not a bike')).toBeNull();
  });
});

describe('single fields and helpers', () => {
  it('reads single fields with their rules', () => {
    expect(solverInfoFields.shockStroke.parse(200)).toBe(150);
    expect(solverInfoFields.shockStroke.parse(undefined)).toBe(55);
    expect(drivetrainInfoFields.chainringSize.parse(33.5)).toBe(34);
    expect(chipConfigFields.hta.parse(-30)).toBe(-20);
    expect(solverInfoFields.shockStroke.description).toBe('Shock stroke. 0 to 150 mm, clamped.');
    expect(drivetrainInfoFields.chainringSize.description).toBe('Chainring size. 8 to 100 teeth, clamped.');
  });

  it('gives the values of one size', () => {
    const bike = readBike({ geometry: { reach: [400, 420], name: ['S', 'M'], chainLinks: [110, 112] }, selectedSize: 1 });
    const row = geometryAtSize(bike.geometry, 1);
    expect(row.reach).toBe(420);
    expect(row.name).toBe(0);
    expect(() => geometryAtSize(bike.geometry, 2)).toThrow('Missing value for name at size 2');
    expect(selectedChainLinks(bike)).toBe(112);
    expect(selectedCrankLength(bike)).toBe(170);
  });

  it.each([
    ['start', 3, 0, 2],
    ['end', 0, 0, 3],
    ['auto', 0, 3, 2],
    ['auto', 1, 0, 3],
    ['auto', 1, 2, 2],
  ] as const)('pins %s with shock ends on %s and %s at point %s', (shockPinnedEnd, shock1AttachedTo, shock2AttachedTo, eye) => {
    expect(pinnedShockEye({ shockPinnedEnd, shock1AttachedTo, shock2AttachedTo })).toBe(eye);
  });

  it('keys points', () => {
    expect(pointKey(0)).toBe('0');
    expect(pointKey(19)).toBe('19');
    expect(() => pointKey(20)).toThrow('Unknown point number 20');
    expect(() => pointKey(1.5)).toThrow('Unknown point number 1.5');
  });

  it('says which link carries which point', () => {
    const four = linkTopology(readBike({}).solverInfo);
    expect(four[0]!.points).toEqual([
      { point: 0, table: 'primary' },
      { point: 2, table: 'primary' },
      { point: 4, table: 'primary' },
      { point: 7, table: 'secondary' },
    ]);
    expect(four[3]!.points).toEqual([
      { point: 3, table: 'primary' },
      { point: 6, table: 'secondary' },
      { point: 7, table: 'primary' },
    ]);
    expect(four[4]!.points).toEqual([]);
    const six = linkTopology(
      readBike({ solverInfo: { linkageType: 2, link4AttachedTo: 2, link5AttachedTo: 1, usesBrakeArm: 1, brakeAttachedTo: 3 } })
        .solverInfo,
    );
    expect(six[2]!.points.map((p) => `${p.point}${p.table[0]}`)).toEqual(['1p', '5s', '6p', '8p']);
    expect(six[7]!.points.map((p) => `${p.point}${p.table[0]}`)).toEqual(['12s', '13p']);
    expect(six[3]!.points.map((p) => `${p.point}${p.table[0]}`)).toEqual(['3p', '6s', '7p', '13s']);
    const single = linkTopology(readBike({ solverInfo: { linkageType: 0, wheelAttachedTo: 1, shock2AttachedTo: 1 } }).solverInfo);
    expect(single[1]!.points.map((p) => p.point)).toEqual([1, 3, 4]);
  });
});

describe('bad input', () => {
  const junk: unknown[] = [null, 'x', [], {}, NaN, -1, true, [[1, 2]], { 0: 1 }, [null], ['1']];

  function* places(value: unknown, path: (string | number)[] = []): Generator<(string | number)[]> {
    if (value === null || typeof value !== 'object' || value instanceof Date) return;
    const entries = Array.isArray(value) ? value.slice(0, 2).map((v, i) => [i, v] as const) : Object.entries(value);
    for (const [key, inner] of entries) {
      const here = [...path, key];
      yield here;
      yield* places(inner, here);
    }
  }

  it('answers a bike or a refusal for junk anywhere in the document, never a crash', () => {
    const base = JSON.parse(writeBike(readBike({ solverInfo: { chipConfigs: [{}, {}] } }))) as Json;
    let refused = 0;
    for (const path of places(base)) {
      for (const value of junk) {
        const doc = structuredClone(base);
        let holder: Json = doc;
        for (const key of path.slice(0, -1)) holder = holder[key as string] as Json;
        holder[path[path.length - 1] as string] = value;
        const r = checkBike(doc);
        if (!r.ok) {
          refused++;
          expect(r.issues.length).toBeGreaterThan(0);
        }
      }
    }
    expect(refused).toBeGreaterThan(0);
    // Every place times every junk value: thousands of checks, slow on a busy machine.
  }, 120_000);

  it.each([[null], [undefined], [42], ['text'], [[]]])('refuses %j as a bike', (value) => {
    expect(readBikeQuietly(value)).toBeNull();
  });
});
