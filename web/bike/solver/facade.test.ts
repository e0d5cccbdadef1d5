import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { readBike, type BikeDefinition } from '../schema';
import { derailleurSetupOf } from '../catalogues';
import {
  createSolverFacade,
  EngineNotReadyError,
  initEngine,
  InvalidChipConfigError,
  InvalidParamsError,
  isSolverReady,
  reportSolverFailure,
  setSolverLogger,
  solveSafely,
  solverErrorInput,
  solverFacade,
  toSolverJson,
  UnsolvableLinkageError,
  withSolveResolution,
  type SolverBindings,
  type SolverLogger,
} from '.';
import { callEngine, whenSpareSettled } from './engine';
import { solveResultOfCurves } from './result';

const emit = vi.fn<SolverLogger['emit']>();
const errorReports = () => emit.mock.calls.filter((c) => c[1] === 'error');

// The four-bar fixture bike of the engine's tests, read as the page reads a bike.
// Its drivetrain names the derailleur by preset id, as a stored bike does.
const fixture = JSON.parse(readFileSync('pivrax/tests/fixtures/bikes/four-bar.json', 'utf8')) as {
  drivetrainInfo: { derailleur: unknown };
};
fixture.drivetrainInfo.derailleur = 'shimano-m8100-sgs';

function bike(edit?: (b: BikeDefinition) => void): BikeDefinition {
  const b = readBike(fixture);
  edit?.(b);
  return b;
}

beforeAll(async () => {
  setSolverLogger({ emit });
  const first = initEngine();
  expect(initEngine()).toBe(first);
  await first;
  expect(isSolverReady()).toBe(true);
});

beforeEach(() => emit.mockClear());

describe('toSolverJson', () => {
  it('resolves the derailleur preset and takes the catalogue default for unknown ids', () => {
    const eagle = JSON.parse(toSolverJson(bike((b) => (b.drivetrainInfo.derailleur = 'sram-eagle'))));
    expect(eagle.drivetrainInfo.derailleur).toEqual(derailleurSetupOf({ derailleur: 'sram-eagle' }));
    expect(eagle.drivetrainInfo.derailleur.family).toBe('sram-eagle');
    for (const id of [null, 'no-such-derailleur']) {
      const sent = JSON.parse(toSolverJson(bike((b) => ((b.drivetrainInfo as { derailleur: unknown }).derailleur = id))));
      expect(sent.drivetrainInfo.derailleur.presetId).toBe('shimano-m8100-sgs');
      expect(sent.drivetrainInfo.derailleur.geometry.cagePivotPath.length).toBeGreaterThan(0);
    }
  });

  it('sends the selected size chain only while the chain is locked', () => {
    const twoSizes = (locked: 0 | 1) =>
      bike((b) => {
        b.geometry = { ...b.geometry };
        for (const key of Object.keys(b.geometry) as (keyof typeof b.geometry)[]) {
          (b.geometry as Record<string, unknown[]>)[key] = [b.geometry[key][0], b.geometry[key][0]];
        }
        b.geometry.chainLinks = [116, 120];
        b.selectedSize = 1;
        b.drivetrainInfo.chainLocked = locked;
      });
    expect(JSON.parse(toSolverJson(twoSizes(1))).drivetrainInfo.chainLinks).toBe(120);
    expect(JSON.parse(toSolverJson(twoSizes(0))).drivetrainInfo.chainLinks).toBe(0);
    const noRow = bike((b) => {
      b.drivetrainInfo.chainLocked = 1;
      (b.geometry as Partial<typeof b.geometry>).chainLinks = undefined;
    });
    expect(JSON.parse(toSolverJson(noRow)).drivetrainInfo.chainLinks).toBe(0);
  });

  it('leaves the bike itself unchanged', () => {
    const b = bike((x) => {
      x.drivetrainInfo.derailleur = 'sram-eagle';
      x.solverInfo.resolution = 1;
    });
    toSolverJson(b);
    expect(b.drivetrainInfo.derailleur).toBe('sram-eagle');
    const fine = withSolveResolution(b);
    expect(fine.solverInfo.resolution).toBe(0.5);
    expect(b.solverInfo.resolution).toBe(1);
  });
});

describe('solve through the WebAssembly engine', () => {
  it('reads a whole bike document and solves it', () => {
    const result = solverFacade.solve(bike());
    expect(result.d_shock.length).toBeGreaterThan(2);
    const r = solveSafely(bike(), 'Test solve');
    expect(r.ok).toBe(true);
    expect(errorReports()).toHaveLength(0);
    expect(emit.mock.calls.some((c) => c[1] === 'debug' && /^solve .* ms \(serialise/.test(String(c[0])))).toBe(true);
  });

  it('maps a linkage that does not move to UnsolvableLinkageError and kind "unsolvable"', () => {
    // Both shock eyes on the frame: the shock never changes length.
    const still = bike((b) => {
      b.solverInfo.shock1AttachedTo = 0;
      b.solverInfo.shock2AttachedTo = 0;
    });
    expect(() => solverFacade.solve(still)).toThrow(UnsolvableLinkageError);
    const r = solveSafely(still, 'Test solve');
    expect(r).toEqual({
      ok: false,
      failure: { kind: 'unsolvable', message: 'Unable to solve linkage', invalidAttachments: [], sprocketClearance: [] },
    });
    expect(errorReports()).toHaveLength(0);
  });

  it('maps a refusal to InvalidParamsError and kind "refused"', () => {
    // A refusal the flip chip lets through (a link shorter than 1 mm already
    // fails the chip's re-closing, which answers the chip failure).
    const tinyRing = bike((b) => {
      b.drivetrainInfo.chainringSize = 1;
    });
    const err = (() => {
      try {
        solverFacade.solve(tinyRing);
      } catch (e) {
        return e;
      }
    })();
    expect(err).toBeInstanceOf(InvalidParamsError);
    expect((err as InvalidParamsError).params).toEqual(['chainringSize']);
    const r = solveSafely(tinyRing, 'Test refused');
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.failure).toMatchObject({ kind: 'refused', message: 'invalid parameters', params: ['chainringSize'] });
  });

  it('maps a failed flip chip to InvalidChipConfigError and kind "chip"', () => {
    const singlePivotOnLink2 = bike((b) => {
      b.solverInfo.linkageType = 0;
      b.solverInfo.wheelAttachedTo = 2;
      b.solverInfo.shock2AttachedTo = 3;
    });
    expect(() => solverFacade.solve(singlePivotOnLink2)).toThrow(InvalidChipConfigError);
    const r = solveSafely(singlePivotOnLink2, 'Test chip');
    expect(r).toEqual({
      ok: false,
      failure: {
        kind: 'chip',
        message: 'invalid flip chip config',
        invalidAttachments: ['shock2'],
        sprocketClearance: [],
      },
    });
  });

  it('reports unreadable input as a failure with its non-finite paths', () => {
    const withNaN = bike((b) => {
      b.points[3] = [Number.NaN, 1];
    });
    const r = solveSafely(withNaN, 'Test unreadable');
    expect(r.ok).toBe(false);
    if (r.ok) return;
    expect(r.failure.kind).toBe('trap');
    expect(r.failure.message).toMatch(/^invalid bike JSON: invalid type: null, expected a number at line 1 column \d+$/);
    const [message, level, options] = errorReports()[0]!;
    expect(level).toBe('error');
    expect(message).toBe('Test unreadable failed: invalid bike JSON: invalid type: null, expected a number');
    expect(options?.feature).toBe('Test unreadable');
    expect(options?.additionalData).toMatchObject({
      message: r.failure.message,
      engineTrap: false,
    });
    expect((options?.additionalData as { nonFinitePaths: string[] }).nonFinitePaths[0]).toBe('points.3.0');
    expect(options?.attachments?.[0]?.contentType).toBe('application/json');
    expect(JSON.parse(options!.attachments![0]!.data as string).drivetrainInfo.derailleur.presetId).toBe('shimano-m8100-sgs');
  });
});

describe('facade over other bindings', () => {
  const base: SolverBindings = {
    solveBike: () => '{}',
    solveChip: () => '{}',
    computeGeometry: () => '{}',
    solveSweep: () => new Float32Array([2, 1, 0, 20, 0, 0, 1, 0]),
    drivetrainPose: () => '{"pose":null}',
    drivetrainShockSag: () => 0.3,
  };
  const debug = vi.fn();
  const error = vi.fn();
  const facade = (over: Partial<SolverBindings>) =>
    createSolverFacade({ solver: { ...base, ...over }, report: { debug, error } });

  it('returns a solved result and filters the arrays errors carry', () => {
    const solved = { ...solveResultOfCurves({ d_shock: [0, 0.5, 1] }), invalidAttachments: ['idler' as const] };
    // The status is the answer's, not the result's.
    expect(facade({ solveBike: () => JSON.stringify({ ...solved, status: 'ok' }) }).solve(bike())).toEqual(solved);
    expect(debug.mock.calls.at(-1)?.[0]).toMatch(/, 3 increments, 0\.7 KB$/);

    const refused = {
      error: 'invalid parameters',
      params: ['chainringSize', 7, null, 'linkLength'],
      invalidAttachments: ['shock1', 'wheel', 3, 'link5'],
      sprocketClearance: [
        { issue: 'idlersOverlap', rows: [[0, 4]] },
        { issue: 'idlersOverlap', rows: [[-1, 4]] },
        { issue: 'somethingElse', rows: null },
        { issue: 'idlerOverlapsChainring', rows: null },
      ],
      status: 'refused',
    };
    try {
      facade({ solveBike: () => JSON.stringify(refused) }).solve(bike());
      expect.unreachable();
    } catch (e) {
      expect(e).toBeInstanceOf(InvalidParamsError);
      const err = e as InvalidParamsError;
      expect(err.params).toEqual(['chainringSize', 'linkLength']);
      expect(err.invalidAttachments).toEqual(['shock1', 'link5']);
      expect(err.sprocketClearance).toEqual([
        { issue: 'idlersOverlap', rows: [[0, 4]] },
        { issue: 'idlerOverlapsChainring', rows: null },
      ]);
    }
  });

  it('throws the text of any other engine error', () => {
    const f = facade({
      solveBike: () => '{"error":"invalid bike JSON: EOF while parsing a value at line 1 column 0","status":"unreadable"}',
      solveChip: () => '{"error":"No chip config found"}',
      computeGeometry: () => '{"error":"Missing value for hta at size 2"}',
    });
    expect(() => f.solve(bike())).toThrow('invalid bike JSON: EOF while parsing a value at line 1 column 0');
    expect(() => f.computeLinkage(bike())).toThrow(/^No chip config found$/);
    expect(() => f.computeGeometry(bike())).toThrow('Missing value for hta at size 2');
  });

  it('tells answers apart by their status alone, and refuses an unknown status or a result that does not fit', () => {
    const answer = (text: object) => facade({ solveBike: () => JSON.stringify(text) }).solve(bike());
    // The error text is not matched: an answer named refused is refused whatever it says.
    expect(() => answer({ error: 'something new', params: ['tireDiameter'], status: 'refused' })).toThrow(InvalidParamsError);
    expect(() => answer({ error: 'invalid parameters', params: [] })).toThrow('The solver answered an unknown status: null');
    expect(() => answer({ result: null, status: 'stuck' })).toThrow('The solver answered an unknown status: "stuck"');
    expect(() => answer({ result: null, status: 'unsolvable' })).toThrow(UnsolvableLinkageError);
    expect(() => answer({ status: 'chipFailed' })).toThrow(InvalidChipConfigError);
    expect(() => answer({ ...solveResultOfCurves({ d_shock: [0, 1] }), leverage: 'none', status: 'ok' })).toThrow();
  });

  it('reports and throws a chip solution that fails its schema', () => {
    const f = facade({ solveChip: () => '{"error":false,"points":[[0,0]]}' });
    expect(() => f.computeLinkage(bike())).toThrow();
    expect(error).toHaveBeenCalledWith(expect.objectContaining({ feature: 'Flip chip calculation' }));
  });

  it('checks the ready flag before calling', () => {
    const solveBike = vi.fn(() => '{}');
    const f = createSolverFacade({ solver: { ...base, solveBike }, report: { debug, error }, isReady: () => false });
    expect(() => f.solve(bike())).toThrow(EngineNotReadyError);
    expect(solveBike).not.toHaveBeenCalled();
  });
});

describe('other facade calls through the WebAssembly engine', () => {
  it('computes the chip solution with the input crank length', () => {
    const b = bike((x) => (x.geometry.crankLength = [165, 175]));
    const solution = solverFacade.computeLinkage(b);
    expect(solution.error).toBe(false);
    expect(solution.geometry.crankLength).toEqual([165, 175]);
    expect(solution.points).toEqual(b.points);
  });

  it('remembers the input of a failed sweep', () => {
    // No chip at the selected index: the engine answers its error buffer.
    const b = bike((x) => (x.solverInfo.selectedChip = 5));
    let caught: unknown;
    try {
      solverFacade.travelSweep(b, 0.5);
    } catch (e) {
      caught = e;
    }
    expect((caught as Error).message).toBe('pivrax sweep failed: input error (empty sweep)');
    expect(solverErrorInput(caught)).toEqual({ bikeJson: toSolverJson(b), resolution: 0.5 });
  });

  it('throws a pose error with its input', () => {
    const b = bike();
    const input = { bike: b, sagPoints: b.points.slice(0, 19), currentPoints: b.points, gear: 1, chainLinks: 118, bAngleDeg: 0 };
    let caught: unknown;
    try {
      solverFacade.drivetrainPose(input);
    } catch (e) {
      caught = e;
    }
    expect((caught as Error).message).toMatch(/^invalid sag points JSON: invalid length 19, expected 20 points at line 1/);
    expect(solverErrorInput(caught)).toBe(input);
  });

  it('passes the sprocket and sag numbers through', () => {
    expect(solverFacade.pitchRadius(10)).toBeCloseTo(20.549, 3);
    expect(solverFacade.drivetrainShockSag()).toBe(0.3);
  });
});

describe('failure reports', () => {
  it('reports the same failure at most three times', () => {
    const err = new WebAssembly.RuntimeError('unreachable');
    for (let i = 0; i < 4; i++) reportSolverFailure({ feature: 'Test repeat', err, input: '{"a":[1,null]}' });
    expect(errorReports()).toHaveLength(3);
    expect(errorReports()[0]![2]?.additionalData).toMatchObject({ engineTrap: true, nonFinitePaths: ['a.1'] });
  });

  it('never reports an engine that has not started', () => {
    reportSolverFailure({ feature: 'Test not ready', err: new EngineNotReadyError() });
    expect(emit).not.toHaveBeenCalled();
  });
});

describe('trap recovery', () => {
  // Moving the instance's stack pointer past the end of its memory makes the
  // next call fault with an out-of-bounds access, as a real trap would.
  const forceTrap = () => callEngine((m) => m.stackRestore(0x7ffffff0));

  it('replaces a trapped instance so that the next call succeeds', async () => {
    for (let round = 0; round < 2; round++) {
      forceTrap();
      const trapped = solveSafely(bike(), `Test trap ${round}`);
      expect(trapped).toEqual({ ok: false, failure: { kind: 'trap', message: 'memory access out of bounds' } });
      expect(errorReports().at(-1)?.[2]?.additionalData).toMatchObject({ engineTrap: true });

      const next = solveSafely(bike(), 'Test after trap');
      expect(next.ok).toBe(true);
      expect(solverFacade.pitchRadius(10)).toBeCloseTo(20.549, 3);
      // Let the new spare instance start before the next round.
      await whenSpareSettled();
    }
  });
});
