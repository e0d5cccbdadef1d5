import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import { defaultDaqSettings } from '@/cloud';
import { daqLoadFailureText } from './loadFailure';
import { recordingSettings } from './recordingSession';
import { travelMapSourceSetup, type TravelMapState } from './travelMapSource';
import { answerDistance, answerProcess, daqHarness, decodeAndProcess, runFile, seriesData, settle } from './testing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const SCALAR = { kind: 'scalar', leverage: 2.5 } as const;

describe('loading and processing a run', () => {
  it('decodes, processes with the run’s settings and the stored leverage, then analyses the whole run', async () => {
    const h = daqHarness({ daqSettings: { forkTravel: 150, leverageSource: { kind: 'scalar', leverage: 3 } } });
    const shares: number[] = [];
    h.runs.addFiles([runFile('ride.csv')]);
    expect(h.session).toMatchObject({ status: 'loading', fileName: 'ride.csv', progress: 0 });
    // Before processing, queries answer at once with empty results of the right shape.
    expect(await h.session.getChannelStats({ keys: ['front_filtered'], range: [0, 1] })).toEqual([{ key: 'front_filtered', stats: null }]);
    expect(await h.session.getTransmissibility({ pairs: [{ output: 'a', input: 'b' }], range: [0, 1], fmax: 50 })).toMatchObject({
      fs: 0,
      pairs: [{ output: 'a', input: 'b', ratio: [], coherence: [], bands: [] }],
    });
    expect((await h.session.getSeries('front_filtered', [0, 1], 10)).x).toHaveLength(0);
    expect(h.worker.requests()).toHaveLength(0);

    h.worker.progress(1, 25, 100);
    shares.push(h.session.progress);
    h.worker.decoded(1, { duration: 12, flags: [3], report: { device: { invert: false, level: true } } });
    await settle();
    expect(shares).toEqual([0.25]);
    expect(h.session).toMatchObject({ status: 'processing', duration: 12, flags: [3], selectRange: [0, 12], progress: 1 });
    const [process] = h.worker.requests('process');
    const sent = JSON.parse(process!.settingsJson as string);
    expect(sent).toMatchObject({ forkTravel: 150, invert: false });
    expect(sent).not.toHaveProperty('leverageSource');
    expect(JSON.parse(process!.travelMapJson as string)).toEqual({ sensor: { kind: 'scalar', leverage: 3 }, shock: { kind: 'scalar', leverage: 3 } });

    // The distance table waits for the processing and goes behind the analysis.
    expect(h.worker.requests('series')).toHaveLength(0);
    answerProcess(h, 1, 12);
    await settle();
    expect(h.session).toMatchObject({ status: 'ready', revision: 1, channels: ['time', 'front_filtered'], error: null });
    expect(h.worker.unanswered('analysis')[0]).toMatchObject({ t0: 0, t1: 12 });
    expect(h.worker.requests().map((r) => r.key ?? r.type)).toEqual(['process', 'analysis', 'distance']);
    answerDistance(h, 1, 5, 12);
    h.worker.reply(h.worker.unanswered('analysis')[0]!, { analysis: { range: [0, 12] } });
    await settle();
    expect(h.session.currentAnalysis).toEqual({ range: [0, 12] });
    void h.session.getSeries('front_filtered', [0, 1], 10);
    expect(h.worker.unanswered('series')).toHaveLength(1);
  });

  it('drops the older result when the settings change while processing; revision grows once', async () => {
    const h = daqHarness();
    h.runs.addFiles([runFile('ride.csv')]);
    await decodeAndProcess(h, 1);
    expect(h.session.revision).toBe(1);

    h.user.state.userInfo!.daqSettings = { forkTravel: 170 };
    await vi.advanceTimersByTimeAsync(299);
    expect(h.worker.requests('process')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.session.status).toBe('processing');
    h.user.state.userInfo!.daqSettings = { forkTravel: 180 };
    await vi.advanceTimersByTimeAsync(300);
    const [, older, newer] = h.worker.requests('process');
    expect(JSON.parse(newer!.settingsJson as string).forkTravel).toBe(180);
    h.worker.reply(older!, { report: { durationS: 10, channels: [] } });
    await settle();
    expect(h.session).toMatchObject({ status: 'processing', revision: 1 });
    h.worker.reply(newer!, { report: { durationS: 10, channels: ['time'] } });
    await settle();
    expect(h.session).toMatchObject({ status: 'ready', revision: 2, channels: ['time'] });
  });

  it('processes again for a new travel-map state, not for a change of the leverage source alone', async () => {
    const map = ref<TravelMapState>({ status: 'ready', map: { sensor: SCALAR, shock: SCALAR }, curves: { sensor: { sensor: [], wheel: [] }, shock: { sensor: [], wheel: [] } } } as TravelMapState);
    const h = daqHarness({ travelMapSourceSetup: (context) => ({ ...travelMapSourceSetup(context), travelMap: map }) });
    h.runs.addFiles([runFile('ride.csv')]);
    await decodeAndProcess(h, 1);

    h.user.state.userInfo!.daqSettings = { leverageSource: { kind: 'scalar', leverage: 3 } };
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.worker.requests('process')).toHaveLength(1);

    map.value = { status: 'pending' };
    await vi.advanceTimersByTimeAsync(300);
    expect(h.session.status).toBe('processing');
    expect(h.worker.requests('process')).toHaveLength(1);
    map.value = { status: 'error', field: 'curve', message: 'A leverage curve needs at least 2 rows' };
    await vi.advanceTimersByTimeAsync(300);
    expect(h.session).toMatchObject({ status: 'error', error: 'Fix the leverage source to process this recording: A leverage curve needs at least 2 rows' });
    map.value = { status: 'ready', map: { sensor: { kind: 'scalar', leverage: 2 }, shock: SCALAR }, curves: { sensor: { sensor: [], wheel: [] }, shock: { sensor: [], wheel: [] } } };
    await vi.advanceTimersByTimeAsync(300);
    expect(h.worker.requests('process')).toHaveLength(2);
  });

  it('analyses 150 ms after the last range change and skips a key it asked last', async () => {
    const h = daqHarness();
    h.runs.addFiles([runFile('ride.csv')]);
    await decodeAndProcess(h, 1);
    h.worker.reply(h.worker.unanswered('analysis')[0]!, { analysis: { range: [0, 10] } });
    await settle();

    h.session.setSelectRange([4, 2]);
    expect(h.session.selectRange).toEqual([2, 4]);
    expect(h.session.currentAnalysis).toBeNull();
    await vi.advanceTimersByTimeAsync(149);
    expect(h.worker.requests('analysis')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.worker.unanswered('analysis')[0]).toMatchObject({ t0: 2, t1: 4 });

    h.session.setSelectRange([6, 7]);
    h.session.setSelectRange([2, 4]);
    await vi.advanceTimersByTimeAsync(150);
    expect(h.worker.requests('analysis')).toHaveLength(2);
    h.session.setSelectRange([-5, 50]);
    expect(h.session.selectRange).toEqual([0, 10]);
  });
});

describe('the distance axis table', () => {
  it('is none under two points, so the axis stays on time', async () => {
    const h = daqHarness();
    h.runs.addFiles([runFile('ride.csv')]);
    await decodeAndProcess(h, 1, { distance: 1 });
    h.axis.setRequested('distance');
    expect(h.session.axisTable).toBeNull();
    expect(h.axis).toMatchObject({ available: false, effective: 'time' });
    expect(h.axis.toAxis(3)).toBe(3);
  });

  it('gets the duration appended when the series stops short, and converts both ways', async () => {
    const h = daqHarness();
    h.runs.addFiles([runFile('ride.csv')]);
    h.worker.decoded(1, { duration: 10 });
    await settle();
    answerProcess(h, 1, 10);
    await settle();
    const request = h.worker.unanswered('series')[0]!;
    expect(request).toMatchObject({ key: 'distance', t0: 0, t1: 10, maxPoints: 8192, axis: 'time' });
    h.worker.reply(request, { data: seriesData([0, 4, 8], [0, 20, 40]) });
    await settle();
    expect([...h.session.axisTable!.seconds]).toEqual([0, 4, 8, 10]);
    expect([...h.session.axisTable!.metres]).toEqual([0, 20, 40, 40]);
    h.axis.setRequested('distance');
    expect(h.axis.effective).toBe('distance');
    expect(h.axis.toAxis(6)).toBe(30);
    expect(h.axis.toSeconds(40)).toBe(8);
    expect(h.axis.toSeconds(40, { latest: true })).toBe(10);
  });
});

describe('failures', () => {
  it.each([
    ['a kinematics export', 'unrecognized file format: the start of the file is neither … ("travel,Leverage")', 'lev.csv is a leverage or kinematics file, not a TarvoDAQ recording. To use it, load it as the leverage curve under Config → Travel & leverage.'],
    ['a d_wheel column', 'unrecognized file format: … ("d_wheel_vert,x")', 'lev.csv is a leverage or kinematics file, not a TarvoDAQ recording. To use it, load it as the leverage curve under Config → Travel & leverage.'],
    ['a word only starting like one', 'unrecognized file format: … ("levels,antisquatting")', 'lev.csv is not a TarvoDAQ or BYB recording. Choose a CSV file the TarvoDAQ logger saved, or a .byb file from BYB Telemetry.'],
    ['anything else', 'the file is empty', 'Could not load lev.csv: the file is empty'],
  ])('names %s', (_, detail, text) => {
    expect(daqLoadFailureText('lev.csv', detail)).toBe(text);
  });

  it('shows a failed decode on the run, offers the file, and tells the comparison’s errors with its prefix once', async () => {
    const h = daqHarness();
    h.runs.addFiles([runFile('a.csv'), runFile('b.csv')]);
    h.runs.setCompare(2);
    h.worker.decodeFailed(h.decodeIdOf(1), 'the file is empty');
    await settle();
    expect(h.session).toMatchObject({ status: 'error', error: 'Could not load a.csv: the file is empty' });
    expect(h.session.loadFailure).toMatchObject({ detail: 'the file is empty', file: { name: 'a.csv' } });

    await decodeAndProcess(h, 2);
    const analysis = h.worker.unanswered('analysis').find((r) => r.decodeId === h.decodeIdOf(2))!;
    h.worker.fail(analysis, 'invalid query: bad range');
    await settle();
    expect(h.compareSession.status).toBe('ready');
    expect(h.logger.toast).toHaveBeenCalledWith('Comparison run: Analysis failed: invalid query: bad range', 'error');

    // A processing that keeps failing with the same text is told once.
    for (const forkTravel of [170, 180]) {
      h.user.state.userInfo!.daqSettings = { forkTravel };
      await vi.advanceTimersByTimeAsync(300);
      h.worker.fail(h.worker.unanswered('process')[0]!, 'invalid DAQ settings: x');
      await settle();
    }
    expect(h.compareSession).toMatchObject({ status: 'error', error: 'Processing failed: invalid DAQ settings: x' });
    const told = h.logger.emit.mock.calls.filter(([text]) => text === 'Comparison run: Processing failed: invalid DAQ settings: x');
    expect(told).toHaveLength(1);
    expect(told[0]![2]).toMatchObject({ feature: 'DAQ' });
  });

  it('after a lost worker, "Try processing again" reads the files again and the run recovers', async () => {
    const h = daqHarness();
    h.runs.addFiles([runFile('ride.csv')]);
    await decodeAndProcess(h, 1);
    h.worker.crash('out of memory');
    await settle();
    expect(h.session).toMatchObject({
      status: 'error',
      error: 'Processing failed: The DAQ worker stopped (out of memory). Reload the recording.',
    });
    expect(h.workers.made).toHaveLength(1);

    h.session.reprocess();
    expect(h.workers.made).toHaveLength(2);
    expect(h.session.status).toBe('loading');
    await decodeAndProcess(h, 1);
    expect(h.session).toMatchObject({ status: 'ready', error: null });
  });
});

describe('recordingSettings', () => {
  it('takes invert from the file only when the file sets it', () => {
    const settings = { ...defaultDaqSettings(), invert: true };
    expect(recordingSettings(settings, null).invert).toBe(true);
    expect(recordingSettings(settings, { device: { invert: false, level: false } } as never).invert).toBe(false);
  });
});
