// The frame handles against the real open-bike store: kinks added, dragged
// and removed, keys dragged and reset, each drag one history record.
import { effectScope } from 'vue';
import { describe, expect, it } from 'vitest';
import { createBikeData } from '@/bike/store';
import { fixtureBike, memoryStorage, offlineSolve, offlineSteps, quietLogger } from '@/bike/store/testing';
import { along, leftPerp, sub, unit, type Vec } from '../shapes';
import { DEFAULT_OUTLINE_PLOT_SETTINGS, useBikeOutlines } from './';

function setup() {
  const data = createBikeData({
    storage: memoryStorage().storage,
    logger: quietLogger(),
    steps: offlineSteps(),
    solve: offlineSolve,
    pageEvents: false,
  });
  data.putBike(fixtureBike('six-bar-bench.json'));
  const scope = effectScope();
  const outlines = scope.run(() => useBikeOutlines({ bikeData: data, plotSettings: DEFAULT_OUTLINE_PLOT_SETTINGS, sweep: null }))!;
  const records = () => data.selectedBike!.mutator.records.length;
  const size = () => data.selectedBike!.bike.outline.sizes[0]!;
  const frame = () => outlines.defaultFrameOutline.value!;
  /** The point t along a tube's chord, n to its left. */
  const onTube = (tube: 'topTube' | 'downTube', t: number, n: number): Vec => {
    const { start, end } = frame().tubes[tube];
    return along(along(start, sub(end, start), t), leftPerp(unit(start, end)), n);
  };
  return { data, scope, outlines, records, size, frame, onTube };
}

describe('tube kinks', () => {
  it('are added by a double click on the tube, one record each, and a sixth is refused', () => {
    const { outlines, records, size, onTube } = setup();
    for (let i = 1; i <= 5; i++) {
      expect(outlines.handleTubeDblClick('topTube', onTube('topTube', i / 7, 12))).toBe(true);
      expect(records()).toBe(i);
    }
    expect(outlines.handleTubeDblClick('topTube', onTube('topTube', 6 / 7, 12))).toBe(false);
    expect(records()).toBe(5);
    expect(size().topTube).toHaveLength(5);
    expect(size().topTube![2]!.t).toBeCloseTo(3 / 7, 9);
    expect(size().topTube![2]!.n).toBeCloseTo(12, 9);
  });

  it.each([
    [2.5, 0],
    [-3, 0],
    [3.5, 3.5],
  ])('dragged %s mm off the straight tube keeps n = %s, in one record', (offset, n) => {
    const { outlines, records, size, onTube } = setup();
    outlines.handleTubeDblClick('topTube', onTube('topTube', 0.5, 20));
    outlines.handleShapeDragStart('topTube');
    outlines.handleKinkDrag('topTube', 0, onTube('topTube', 0.45, 10));
    outlines.handleKinkDrag('topTube', 0, onTube('topTube', 0.4, offset));
    outlines.handleKinkDragEnd();
    expect(records()).toBe(2);
    expect(size().topTube![0]!.t).toBeCloseTo(0.4, 9);
    expect(size().topTube![0]!.n).toBeCloseTo(n, 9);
  });

  it('start from the down tube’s default kink, which a drag stores', () => {
    const { outlines, size, frame, onTube } = setup();
    expect(size().downTube).toBeUndefined();
    expect(frame().tubes.downTube.kinks).toHaveLength(1);
    outlines.handleShapeDragStart('downTube');
    outlines.handleKinkDrag('downTube', 0, onTube('downTube', 0.8, 20));
    outlines.handleKinkDragEnd();
    expect(size().downTube).toHaveLength(1);
    expect(size().downTube![0]!.t).toBeCloseTo(0.8, 9);
  });

  it('are removed by a double click on their handle', () => {
    const { outlines, records, size, onTube } = setup();
    outlines.handleTubeDblClick('topTube', onTube('topTube', 0.3, 12));
    outlines.handleTubeDblClick('topTube', onTube('topTube', 0.6, 12));
    outlines.handleKinkRemove('topTube', 0);
    expect(records()).toBe(3);
    expect(size().topTube!.map((k) => Math.round(k.t * 10) / 10)).toEqual([0.6]);
  });
});

describe('seat kink and junction handles', () => {
  it('drag their key in one record that undo takes back, and a double click resets it', () => {
    const { data, outlines, records, size, frame } = setup();
    const seat = frame().tubes.seatTube;
    const u = unit(seat.end, seat.kink);
    outlines.handleShapeDragStart('seatTubeStraight');
    for (const s of [150, 170, 180]) outlines.handleSeatKinkDrag(along(along(seat.end, u, s), leftPerp(u), 7));
    expect(size().seatTubeStraight).toBeCloseTo(180, 9);
    expect(records()).toBe(0);
    outlines.handleSeatKinkDragEnd();
    expect(records()).toBe(1);
    data.undo();
    expect(size().seatTubeStraight).toBeUndefined();
    data.redo();
    outlines.handleSeatKinkReset();
    expect(size().seatTubeStraight).toBeUndefined();
    expect(records()).toBe(2);
  });

  it('measure the head junctions from the head tube’s top and bottom', () => {
    const { outlines, size, frame } = setup();
    const { top, bottom } = frame().headTube;
    const down = unit(top, bottom);
    outlines.handleShapeDragStart('topTubeHeadOffset');
    outlines.handleHeadJunctionDrag('topTube', along(top, down, 30));
    outlines.handleHeadJunctionDragEnd();
    outlines.handleShapeDragStart('downTubeHeadOffset');
    outlines.handleHeadJunctionDrag('downTube', along(bottom, down, -40));
    outlines.handleHeadJunctionDragEnd();
    expect(size().topTubeHeadOffset).toBeCloseTo(30, 9);
    expect(size().downTubeHeadOffset).toBeCloseTo(40, 9);
    outlines.handleHeadJunctionReset('downTube');
    expect(size().downTubeHeadOffset).toBeUndefined();
  });

  it('leave a drag open until the owner unmounts, which commits it', () => {
    const { scope, outlines, records, size, frame } = setup();
    const seat = frame().tubes.seatTube;
    outlines.handleShapeDragStart('topTubeDrop');
    outlines.handleJunctionDrag(along(seat.end, unit(seat.end, seat.kink), 70));
    expect(records()).toBe(0);
    scope.stop();
    expect(records()).toBe(1);
    expect(size().topTubeDrop).toBeCloseTo(70, 9);
  });

  it('offer each tube’s hit line as wide as its larger diameter', () => {
    const { outlines, frame } = setup();
    expect(outlines.tubeHitConfig('downTube')).toEqual({ points: frame().tubes.downTube.path, width: 45 });
  });
});
