import { describe, expect, it, vi } from 'vitest';
import type { TravelSweep } from '../solver/sweep';
import { PIVORA_BIT_PERMUTATION, inversePermutation, isBitPermutation, permuteWords } from './permutation';
import { importPivoraFile, type PivoraSolver } from './pivoraImport';
import { defaultCassette } from '../catalogues/cassettes';
import { decodePivoraFile, selectPivoraPart, unscramblePayload } from './pivoraText';
import {
  FOUR_BAR_POINTS,
  pivoraDocumentText,
  pivoraFile,
  pivoraFileFromHex,
  scrambleBytes,
  type DocumentShape,
  type PointRows,
} from './testing/pivoraFixture';

const noSolver: PivoraSolver = {
  travelSweep: () => {
    throw new Error('no sweep expected');
  },
  isUnavailable: () => false,
  report: () => {},
};

function importShape(shape: DocumentShape = {}, solver: PivoraSolver = noSolver) {
  return importPivoraFile(pivoraFile(pivoraDocumentText(shape)), { solver });
}

function imported(shape: DocumentShape = {}, solver?: PivoraSolver) {
  const r = importShape(shape, solver);
  if (!r.ok) throw new Error(`import failed: ${r.message}`);
  return r.value;
}

function messageOf(shape: DocumentShape, solver?: PivoraSolver): string {
  const r = importShape(shape, solver);
  if (r.ok) throw new Error('import should have failed');
  return r.message;
}

/** The four-bar points with some codes replaced, added or removed (null). */
function withPoints(changes: Record<string, [number | string, number | string] | null>): PointRows {
  const out: PointRows = { ...FOUR_BAR_POINTS };
  for (const [code, p] of Object.entries(changes)) {
    if (p === null) delete out[code];
    else out[code] = p;
  }
  return out;
}

/** 1.7e308 in plain digits: two of them apart overflow. */
const HUGE = '17' + '0'.repeat(307);

describe('bit permutation', () => {
  it('is a permutation, and the fixture writer undoes the import exactly', () => {
    expect(isBitPermutation(PIVORA_BIT_PERMUTATION)).toBe(true);
    const bytes = new Uint8Array(256 * 4).map((_, i) => (i * 37 + (i >> 2)) & 0xff);
    const copy = new Uint8Array(bytes);
    permuteWords(copy, inversePermutation(PIVORA_BIT_PERMUTATION));
    expect(copy).not.toEqual(bytes);
    permuteWords(copy, PIVORA_BIT_PERMUTATION);
    expect(copy).toEqual(bytes);
  });

  it('moves the bit at position k (from the most significant bit) to position p(k)', () => {
    // Only the most significant bit set: it must land at position p(0).
    const word = new Uint8Array([0x80, 0, 0, 0]);
    permuteWords(word, PIVORA_BIT_PERMUTATION);
    const value = ((word[0]! << 24) | (word[1]! << 16) | (word[2]! << 8) | word[3]!) >>> 0;
    expect(value).toBe(2 ** (31 - PIVORA_BIT_PERMUTATION[0]!));
  });
});

describe('Pivora payload', () => {
  it.each([
    ['a payload of 10 hex digits', pivoraFileFromHex('0123456789'), 'Pivora file is corrupt: data is truncated'],
    ['"0x" in the payload', pivoraFileFromHex('0x12345678'), 'Pivora file is corrupt: unexpected character "x"'],
    ['a blank inside a line', pivoraFileFromHex('0123 4567'), 'Pivora file is corrupt: unexpected character " "'],
    ['an odd digit count', pivoraFileFromHex('012345678'), 'Pivora file is corrupt: odd number of hex digits'],
    ['no payload', pivoraFileFromHex(''), 'Pivora file is corrupt: no data'],
    ['another first line', pivoraFileFromHex('01234567', 'LINKAGE DATA'), 'Not a Pivora file'],
    ['a version line without digits', 'LINKAGE DATA FILE\nVersion x\n01234567', 'Not a Pivora file'],
  ])('%s', (_, text, message) => {
    expect(decodePivoraFile(text)).toEqual({ ok: false, message });
  });

  it('drops a last group that begins with byte 196 and keeps one that begins with another byte', () => {
    expect(unscramblePayload(scrambleBytes('ABCD', { lastGroup: [196, 65, 66, 67] }))).toBe('ABCD');
    expect(unscramblePayload(scrambleBytes('ABCD', { lastGroup: [195, 65, 66, 67] }))).toBe('ABCD\u00c3ABC');
    // Only the last group: a 196 earlier on stays.
    expect(unscramblePayload(scrambleBytes('\u00c4BCDEFGH'))).toBe('\u00c4BCDEFGH');
  });

  it('reads line breaks of any kind as line feeds', () => {
    expect(unscramblePayload(scrambleBytes('a\rb\r\nc\n'))).toBe('a\nb\nc\n ');
  });
});

describe('XML part selection', () => {
  const xml = (parts: string) => `  <?xml version="1.0"?>\n<Project>${parts}</Project>`;

  it('reads the non-blank part of the highest version, the first on a tie', () => {
    const text = xml(
      '<Part Version="2">two &amp; "a"</Part><Part Version="10">   </Part>' +
        '<Part Version="3">three</Part><Part Version="3">second three</Part><Part Version="x">no version</Part>',
    );
    expect(selectPivoraPart(text)).toEqual({ ok: true, value: 'three' });
    expect(selectPivoraPart(xml('<Part Version=\'1\'>one &lt;&#65;&gt;</Part>'))).toEqual({ ok: true, value: 'one <A>' });
  });

  it.each([xml(''), xml('<Part Version="1">  \n </Part><Part Version="2"/>'), xml('<Part Version="1">unclosed')])(
    'refuses %j',
    (text) => {
      expect(selectPivoraPart(text)).toEqual({ ok: false, message: 'Pivora file contains no bike data' });
    },
  );

  it('imports the bike from inside an XML text', () => {
    const inner = pivoraDocumentText({ name: 'From XML' }).replace(/&/g, '&amp;');
    const text = xml(`<Part Version="1">old</Part><Part Version="4">${inner}</Part>`);
    const r = importPivoraFile(pivoraFile(text), { solver: noSolver });
    expect(r.ok && r.value.bike.modelName).toBe('From XML');
  });
});

describe('Pivora document and conversion failures', () => {
  const six = withPoints({ CG: [900, 1000] });
  it.each<[string, DocumentShape, string]>([
    [
      'a count of 5 with 6 point lines',
      {
        points: { BB: [0, 0], RW: [-400, 10], FW: [800, 0], HTTP: [400, 600], SHK1: [1, 1], SHK2: [2, 2] },
        count: '5',
      },
      'Pivora file has unreadable bike data: expected 5 points but found 6',
    ],
    ['no point count', { count: null }, 'Pivora file has unreadable bike data: missing point count'],
    ['a point count that is not digits', { count: '11.0' }, 'Pivora file has unreadable bike data: missing point count'],
    [
      'a missing FW',
      { points: withPoints({ FW: null }) },
      'Pivora file has unreadable bike data: missing point FW',
    ],
    [
      'missing BB and RW',
      { points: withPoints({ BB: null, RW: null }) },
      'Pivora file has unreadable bike data: missing points BB, RW',
    ],
    [
      'no head tube point',
      { points: withPoints({ HTTP: null }) },
      'This Pivora file uses an older format (version 7.2). Open it in Pivora and save it again, then load the new file.',
    ],
    ['an unknown type', { type: 'EightBar', points: six }, 'Linkage type EightBar is not supported yet'],
    [
      'a strut fixed to the frame',
      { type: 'MacPhersonShock', settings: [['MacPhersonShockFixedToFrame', '1']] },
      'MacPherson w/ Shock with the strut fixed to the frame is not supported yet',
    ],
    [
      'both L1FR and SWFR',
      { points: withPoints({ SWFR: [960, 360] }) },
      'Pivora file names the same point twice, as L1FR and SWFR',
    ],
    ['a missing four-bar point', { points: withPoints({ L1L2: null }) }, 'Pivora file is missing point L1L2'],
    [
      'missing six-bar points',
      { type: '4BarShockLinkage' },
      'Pivora file is missing points SLP1, SLP2, SLP3',
    ],
    [
      'a BB on body 2 of a single pivot',
      { type: 'MonoPivot', settings: [['BB attach', '2'], ['Shock attach 2', '1']] },
      'Pivora file cannot be loaded: BB attach uses body 2, which has no Kinetrix link for MonoPivot',
    ],
    [
      'missing settings, body-map problems and a short link, in that order',
      {
        type: '4BarShockLinkage',
        points: withPoints({ SLP1: [1, 2], SLP2: [1.5, 2.5], SLFR: [300, 300] }),
        settings: [
          ['Shock attach 1', null],
          ['Shock attach 2', '7'],
          ['Shock link attach 1', '9'],
          ['shock data', 'AUTO-STROKE'],
        ],
      },
      'Pivora file cannot be loaded: Shock attach 1 is missing or unreadable; Shock link attach 2 is missing or unreadable; ' +
        'Max wheel travel is missing or unreadable; Shock attach 2 uses body 7, which has no Kinetrix link for 4BarShockLinkage; ' +
        'Shock link attach 1 uses body 9, which has no Kinetrix link for 4BarShockLinkage; link SLP1–SLP2 is shorter than 1 mm',
    ],
    [
      'coordinates too far apart to convert',
      { points: withPoints({ BB: [HUGE, 300], RW: [`-${HUGE}`, 310] }) },
      'Pivora file could not be converted to a Kinetrix bike',
    ],
  ])('%s', (_, shape, message) => {
    expect(messageOf(shape)).toBe(message);
  });

  it('takes the default cassette, with a note, for more cogs than a cassette has', () => {
    const r = importShape({ settings: [['Sprocket descr', '11 '.repeat(150_000)]] });
    if (!r.ok) throw new Error(r.message);
    expect(r.value.bike.drivetrainInfo.cassetteSize).toEqual(defaultCassette());
    expect(r.value.notes).toContain(
      "Sprocket descr lists 150000 cogs, more than a cassette has (at most 40), so Kinetrix's default cassette is used",
    );
    const forty = importShape({ settings: [['Sprocket descr', '11 '.repeat(40)]] });
    expect(forty.ok && forty.value.bike.drivetrainInfo.cassetteSize).toHaveLength(40);
  });

  it('refuses a point given twice', () => {
    const text = pivoraDocumentText({ extraLines: ['RW "again" 1 2'] });
    expect(importPivoraFile(pivoraFile(text), { solver: noSolver })).toEqual({
      ok: false,
      message: 'Pivora file has unreadable bike data: point RW appears twice',
    });
  });

  it.each([
    ['no type line', 'Name\nVersion 7'],
    ['a second line without "Version "', 'Name\nVersion7\nFourBar\n1;number of points'],
    ['a blank project name', '  \nVersion 7\nFourBar'],
  ])('refuses %s as unreadable', (_, text) => {
    expect(importPivoraFile(pivoraFile(text), { solver: noSolver })).toEqual({
      ok: false,
      message: 'Pivora file has unreadable bike data',
    });
  });
});

describe('Pivora conversion', () => {
  it('places every point relative to the BB and reads the geometry, names and defaults', () => {
    const { bike, notes } = imported({
      settings: [
        ['Brand', 'Acme'],
        ['Model', 'Hill 1'],
        ['Year', '2021'],
        ['crank length', '165'],
        ['Seat Tube Angle', '75.5'],
        ['Cogs', 'x'],
        ['Head Angle', null],
      ],
      extraLines: ['a line that is neither', '12;Brand'],
    });
    expect(bike.points[0]).toEqual([0, 0]);
    expect(bike.points[1]).toEqual([-435, 10]);
    expect(bike.points[4]).toEqual([-40, 60]);
    expect(bike.points[7]).toEqual([-30, 320]);
    expect(bike.points[19]).toEqual([800, 30]);
    expect(bike.points[18]).toEqual([0, 600]);
    expect(bike.geometry).toMatchObject({
      reach: [450],
      stack: [620],
      rc: [435],
      bbDrop: [10],
      bbOffset: [0],
      htl: [110],
      hta: [64],
      crankLength: [165],
      sta_act: [75.5],
    });
    expect(bike).toMatchObject({ brand: 'Acme', modelName: 'Hill 1', modelYear: '2021', filePath: '', selectedSize: 0 });
    expect(bike.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(bike.solverInfo).toMatchObject({
      linkageType: 1,
      sliderRef: 0,
      wheelAttachedTo: 2,
      shock2AttachedTo: 3,
      shockStroke: 65,
      usesIdler: 0,
      usesBrakeArm: 0,
    });
    expect(bike.drivetrainInfo.chainringSize).toBe(32);
    expect(notes).toEqual([
      "Cogs is missing or unreadable, so Kinetrix's default is used",
      "Head Angle is missing or unreadable, so Kinetrix's default is used",
    ]);
  });

  it('names the model after the project and keeps the current year for a bad year', () => {
    const { bike } = imported({ name: 'My Project', settings: [['Year', '2031x']] });
    expect(bike.modelName).toBe('My Project');
    expect(bike.brand).toBe('');
    expect(bike.modelYear).toBe(String(new Date().getFullYear()));
  });

  it('maps SixBarBBL body 3 to link 5 and runs the wheel on link 4', () => {
    const { bike } = imported({
      type: 'SixBarBBL',
      points: withPoints({ L1L2: [900, 640], FRL2: [990, 650], MBL1: [880, 630], L3FR: [970, 620], CHSS: [700, 400] }),
      settings: [['Shock attach 2', '3']],
    });
    expect(bike.solverInfo).toMatchObject({
      linkageType: 2,
      wheelAttachedTo: 4,
      link4AttachedTo: 2,
      link5AttachedTo: 0,
      shock2AttachedTo: 5,
    });
    expect(bike.points[6]).toEqual([-120, 330]);
    expect(bike.points[9]).toEqual([-100, 340]);
  });

  it('reads the shock links of a shock-linkage type from the file', () => {
    const { bike } = imported({
      type: 'VPPShockLinkage',
      points: withPoints({ SLP1: [1100, 500], SLP2: [1050, 650], SLFR: [1000, 700] }),
      settings: [
        ['Shock link attach 1', '0'],
        ['Shock link attach 2', '2'],
      ],
    });
    expect(bike.solverInfo).toMatchObject({ linkageType: 2, link4AttachedTo: 0, link5AttachedTo: 2 });
    expect(bike.points[10]).toEqual([0, 400]);
  });

  it.each<[string, Record<string, unknown>]>([
    ['PULL FIX STROKE:62.5', { usesPullShock: 1, shockLengthFixed: 1, shockStroke: 62.5 }],
    ['PUSH', { usesPullShock: 0, shockLengthFixed: 0, shockStroke: 55 }],
    ['PUSH STROKE:x', { usesPullShock: 0, shockStroke: 55 }],
  ])('reads the shock data %j', (value, expected) => {
    expect(imported({ settings: [['shock data', value]] }).bike.solverInfo).toMatchObject(expected);
  });

  it('reads a missing shock data as a push shock of 55 mm', () => {
    expect(imported({ settings: [['shock data', null]] }).bike.solverInfo).toMatchObject({
      usesPullShock: 0,
      shockLengthFixed: 0,
      shockStroke: 55,
    });
  });

  it.each<[string, DocumentShape, number, number, string[]]>([
    [
      'a rear contact 1 mm above the axle',
      { points: withPoints({ CR: [565, 311] }) },
      736.6,
      736.6,
      ['the rear tyre ground contact CR is not below the axle, so the nominal tyre size is used'],
    ],
    ['contact points below the axles', { points: withPoints({ CR: [565, -55], CF: [1800, -40] }) }, 730, 740, []],
    [
      'no contact and no nominal size',
      { settings: [['Rear wheel diameter', null], ['Front wheel diameter', '0']] },
      750,
      750,
      [
        "the rear tyre size is unreadable, so Kinetrix's default is used",
        "the front tyre size is unreadable, so Kinetrix's default is used",
      ],
    ],
  ])('tyres: %s', (_, shape, rear, front, notes) => {
    const r = imported(shape);
    expect(r.bike.drivetrainInfo.tireDiameter).toBeCloseTo(rear, 9);
    expect(r.bike.drivetrainInfo.tireDiameter_front).toBeCloseTo(front, 9);
    expect(r.notes).toEqual(notes);
  });

  it.each<[string, DocumentShape, Record<string, unknown>, Record<string, unknown>, string[]]>([
    [
      'radius 30 mm on body 2',
      { points: withPoints({ CHGU: [950, 350] }), settings: [['Chain guide params', '1, 0, 2, 30']] },
      { usesIdler: 1, idlerAttachedTo: 2 },
      { idlerSize: 15 },
      [],
    ],
    [
      'a small radius',
      { points: withPoints({ CHGU: [950, 350] }), settings: [['Chain guide params', '1,0,0,5']] },
      { usesIdler: 1, idlerAttachedTo: 0 },
      { idlerSize: 8 },
      [],
    ],
    [
      'an unreadable radius',
      { points: withPoints({ CHGU: [950, 350] }), settings: [['Chain guide params', '1,0,1,big']] },
      { usesIdler: 1, idlerAttachedTo: 1 },
      { idlerSize: 14 },
      ["the chain guide size is unreadable, so Kinetrix's default is used"],
    ],
    ['switched off', { settings: [['Chain guide params', '0,0,9,30']] }, { usesIdler: 0 }, {}, []],
    [
      'an unreadable switch',
      { settings: [['Chain guide params', 'on,0,1,30']] },
      { usesIdler: 0 },
      {},
      ['chain guide left off, because its setting is unreadable'],
    ],
    [
      'an unreadable body',
      { settings: [['Chain guide params', '1,0,,30']] },
      { usesIdler: 0 },
      {},
      ['chain guide left off, because the body it hangs from is unreadable'],
    ],
    [
      'a body without a link',
      { settings: [['Chain guide params', '1,0,4,30']] },
      { usesIdler: 0 },
      {},
      ['chain guide left off, because it hangs from body 4, which has no Kinetrix link for FourBar'],
    ],
    [
      'no guide point',
      { settings: [['Chain guide params', '1,0,0,30']] },
      { usesIdler: 0 },
      {},
      ['chain guide left off, because point CHGU is missing'],
    ],
    [
      'a floating brake on body 2',
      { points: withPoints({ FBPV: [700, 320], FBMT: [720, 340] }), settings: [['floater brake', '1 0 2']] },
      { usesBrakeArm: 1, brakeAttachedTo: 2 },
      {},
      [],
    ],
    [
      'a floating brake without its arm end',
      { points: withPoints({ FBPV: [700, 320] }), settings: [['floater brake', '1 0 2']] },
      { usesBrakeArm: 0 },
      {},
      ['floating brake left off, because point FBMT is missing'],
    ],
    [
      'a cassette of one 50 tooth cog',
      { settings: [['Sprocket descr', '50']] },
      {},
      { cassetteSize: [50, 42, 36, 32, 28, 24, 21, 18, 16, 14, 12, 10], derailleur: 'sram-eagle' },
      [],
    ],
    [
      'a cassette out of order',
      { settings: [['Sprocket descr', '11 46.4 5']] },
      {},
      { cassetteSize: [46, 11, 8], derailleur: 'shimano-m8100-sgs' },
      [],
    ],
    [
      'an unreadable cassette',
      { settings: [['Sprocket descr', '11 x']] },
      {},
      { cassetteSize: [51, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 10], derailleur: 'shimano-m8100-sgs' },
      ["Sprocket descr is unreadable, so Kinetrix's default cassette is used"],
    ],
  ])('parts: %s', (_, shape, solverInfo, drivetrainInfo, notes) => {
    const r = imported(shape);
    expect(r.bike.solverInfo).toMatchObject(solverInfo);
    expect(r.bike.drivetrainInfo).toMatchObject(drivetrainInfo);
    expect(r.notes).toEqual(notes);
  });

  it.each<[string, string | null, number, 0 | 1]>([
    ['1 117', '1 117', 118, 1],
    ['0 0', '0 0', 0, 0],
    ['a missing chain', null, 0, 0],
  ])('chain %s', (_, value, links, locked) => {
    const r = imported({ settings: [['chain', value]] });
    expect(r.bike.geometry.chainLinks).toEqual([links]);
    expect(r.bike.drivetrainInfo.chainLocked).toBe(locked);
    expect(r.notes.includes("chain is missing or unreadable, so Kinetrix's default is used")).toBe(value === null);
  });

  it('gives the default notes in their fixed order before the part notes', () => {
    const keys = ['Fork travel', 'Cogs', 'chain', 'Head Angle', 'Head tube length', 'Fork Offset at Axle', 'Fork axle to crown'];
    const r = imported({
      settings: [...[...keys].reverse().map((k): [string, null] => [k, null]), ['Rear wheel diameter', null]],
    });
    expect(r.notes).toEqual([
      ...keys.map((k) => `${k} is missing or unreadable, so Kinetrix's default is used`),
      "the rear tyre size is unreadable, so Kinetrix's default is used",
    ]);
    expect(r.bike.solverInfo.forkTravel).toBe(160);
  });
});

/** A sweep whose axle rises by `w[i]` and whose shock shortens by `s[i]` in state i. */
function fakeSweep(w: number[], s: number[], extra: Partial<TravelSweep> = {}): TravelSweep {
  const points = w.map((wi) => {
    const pose = Array.from({ length: 20 }, (): [number, number] => [0, 0]);
    pose[1] = [-435, 10 + wi];
    return pose;
  });
  return {
    shockLengths: s.map((si) => 200 - si),
    points,
    transforms: w.map(() => []),
    instantCenters: w.map((): [number, number] => [0, 0]),
    shockStroke: 150,
    shockDir: 1,
    error: false,
    termination: 'full',
    ...extra,
  };
}

function solverAnswering(answer: () => TravelSweep, unavailable = false) {
  return {
    travelSweep: vi.fn<PivoraSolver['travelSweep']>(answer),
    isUnavailable: () => unavailable,
    report: vi.fn<PivoraSolver['report']>(),
    inputOf: () => 'the solver input',
  };
}

describe('automatic stroke', () => {
  const auto = (travel: string | null): DocumentShape => ({
    settings: [
      ['shock data', 'AUTO-STROKE STROKE:40'],
      ['Max wheel travel', travel],
    ],
  });

  it('interpolates the stroke at the wheel travel, sweeping 150 mm at 0.5 mm', () => {
    const solver = solverAnswering(() => fakeSweep([0, 50, 100, 170, 200], [0, 20, 40, 60, 80]));
    const { bike } = imported(auto('160'), solver);
    // Between states 2 and 3: 40 + (60 / 70) * 20.
    expect(bike.solverInfo.shockStroke).toBe(57.1);
    const [swept, resolution] = solver.travelSweep.mock.calls[0]!;
    expect(swept.solverInfo.shockStroke).toBe(150);
    expect(resolution).toBe(0.5);
  });

  it('follows a pull shock, whose length grows', () => {
    const sweep = fakeSweep([0, 100, 200], [0, -50, -100], { shockDir: -1 });
    expect(imported(auto('150'), solverAnswering(() => sweep)).bike.solverInfo.shockStroke).toBe(75);
  });

  it.each<[string, string | null, () => TravelSweep, string, boolean]>([
    [
      'a wheel travel of 0',
      '0',
      () => fakeSweep([0, 1], [0, 1]),
      "The file's max wheel travel of 0 mm must be a positive number",
      false,
    ],
    [
      'a linkage that stops short',
      '160',
      () => fakeSweep([0, 50, 123.456, 100], [0, 10, 20, 30], { error: true, termination: 'lock' }),
      "Could not reach the file's max wheel travel of 160 mm — the linkage stops at 123.5 mm",
      false,
    ],
    [
      'a linkage that does not assemble',
      '160',
      () => fakeSweep([0], [0], { error: true, termination: 'full' }),
      'The linkage in this Pivora file does not assemble at its file pose, so its shock stroke cannot be found',
      false,
    ],
    [
      'a failed sweep',
      '160',
      () => {
        throw new Error('pivrax sweep failed: input error (empty sweep)');
      },
      'Could not sweep the linkage to find its shock stroke: pivrax sweep failed: input error (empty sweep)',
      true,
    ],
  ])('%s', (_, travel, answer, message, reported) => {
    const solver = solverAnswering(answer);
    expect(messageOf(auto(travel), solver)).toBe(message);
    if (reported) {
      expect(solver.report).toHaveBeenCalledOnce();
      expect(solver.report.mock.calls[0]![0]).toMatchObject({ feature: 'Pivora file import', input: 'the solver input' });
    } else {
      expect(solver.report).not.toHaveBeenCalled();
    }
  });

  it('answers an unavailable solver without a report', () => {
    const solver = solverAnswering(() => {
      throw new Error('not started');
    }, true);
    expect(messageOf(auto('160'), solver)).toBe('The linkage solver is not available. Reload the app and try again.');
    expect(solver.report).not.toHaveBeenCalled();
  });
});
