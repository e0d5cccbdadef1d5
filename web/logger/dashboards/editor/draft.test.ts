import { describe, expect, it } from 'vitest';
import { CHANNEL_STATS, channelCard, daqPlotSchema, suspensionCard } from '../model';
import {
  applyNumberFields,
  changeCardKind,
  changeType,
  channelOptions,
  checkDraft,
  cleanDraft,
  newCard,
  nextLineSeries,
  nextSpectrumSeries,
  numberFieldErrors,
  numberFieldsOf,
  setRangeMode,
  startDraft,
  toggleInOrder,
} from './draft';

describe('checking a draft', () => {
  const histogram = () => changeType(startDraft(null), 'histogram');

  it.each([
    ['4', 'Enter a whole number from 5 to 200', 'Bins: enter a whole number from 5 to 200'],
    ['30.5', 'Enter a whole number from 5 to 200', 'Bins: enter a whole number from 5 to 200'],
    ['200', undefined, null],
  ])('Bins %s', (text, fieldError, check) => {
    const fields = { ...numberFieldsOf(histogram()), bins: text };
    expect(numberFieldErrors(histogram(), fields).bins).toBe(fieldError);
    // The field applies only a valid value; the check sees the stored bins.
    const draft = applyNumberFields(histogram(), fields);
    expect(draft.histogram!.bins).toBe(text === '200' ? 200 : 30);
    const typed = { ...draft, histogram: { ...draft.histogram!, bins: Number(text) } };
    expect(checkDraft(typed)?.message ?? null).toBe(check);
  });

  it.each<[string, (d: ReturnType<typeof startDraft>) => ReturnType<typeof startDraft>, string]>([
    ['a spectrum of g and mm/s', (d) => ({ ...changeType(d, 'psd'), psd: { series: [{ key: 'acc_front_z', color: '#007aa2' }, { key: 'front_speed', color: '#dd6663' }], freqRange: { min: 1, max: 200 } } }), 'Spectrum channels must share a unit, not g and mm/s'],
    ['a spectrum upside down', (d) => ({ ...changeType(d, 'psd'), psd: { series: [{ key: 'acc_front_z', color: '#007aa2' }], freqRange: { min: 50, max: 20 } } }), 'Min frequency must be below the max'],
    ['a same-channel pair', (d) => {
      const t = changeType(d, 'transmissibility');
      return { ...t, transmissibility: { pairs: [t.transmissibility!.pairs[0]!, { output: 'acc_rear_z', input: 'acc_rear_z', color: '#000000' }] } };
    }, 'Pair 2: output and input must be different channels'],
    ['a histogram listing a channel twice', (d) => ({ ...changeType(d, 'histogram'), histogram: { series: [{ key: 'rear_filtered', color: '#1' }, { key: 'rear_filtered', color: '#2' }], bins: 30, range: null } }), 'Rear Filtered is listed more than once'],
    ['a summary card without stats', (d) => ({ ...changeType(d, 'summary'), summary: { cards: [suspensionCard('front'), { ...channelCard('', ['lat_g'], ['min']), stats: [] }] } }), 'Card 2: pick at least one stat'],
    ['a line without channels', (d) => ({ ...d, yAxis: [] }), 'Add at least one channel'],
  ])('refuses %s', (_, make, message) => {
    expect(checkDraft(make(startDraft(null)))?.message).toBe(message);
  });

  it('passes the new-plot default and every type switched to from it', () => {
    for (const type of ['line', 'scatter', 'histogram', 'balance', 'summary', 'map', 'psd', 'transmissibility'] as const) {
      const draft = changeType(startDraft(null), type);
      expect(checkDraft(draft)).toBeNull();
      expect(daqPlotSchema.safeParse(cleanDraft(draft)).success).toBe(true);
    }
  });
});

describe('type changes and cleaning', () => {
  it('keeps a histogram block through line → histogram → line, repaired when invalid', () => {
    const asHistogram = changeType(startDraft(null), 'histogram', ['time', 'rear_filtered']);
    expect(asHistogram.histogram!.series[0]!.key).toBe('rear_filtered');
    const broken = { ...asHistogram, histogram: { ...asHistogram.histogram!, bins: 4, range: { min: 5, max: 1 } } };
    const saved = cleanDraft(changeType(broken, 'line'));
    expect(saved.type).toBe('line');
    expect(saved.histogram).toEqual({ series: asHistogram.histogram!.series, bins: 30, range: null });
  });

  it('switches the range to Fixed with the typed pair only when it runs upwards', () => {
    const d = changeType(startDraft(null), 'histogram');
    const fields = { ...numberFieldsOf(d), rangeMin: '10', rangeMax: '2' };
    expect(setRangeMode(d, true, fields).draft.histogram!.range).toEqual({ min: 0, max: 100 });
    expect(setRangeMode(d, true, { ...fields, rangeMax: '40' }).draft.histogram!.range).toEqual({ min: 10, max: 40 });
    expect(setRangeMode(d, false, fields).draft.histogram!.range).toBeNull();
  });
});

describe('rows and options', () => {
  it('adds line channels in catalogue order among the loaded ones, and spectrum channels of the listed unit', () => {
    const d = { ...startDraft(null), yAxis: [] };
    expect(nextLineSeries(d, ['time', 'front_filtered', 'rear_speed'])?.key).toBe('front_filtered');
    expect(nextSpectrumSeries([{ key: 'front_speed', color: '#007aa2' }], [])?.key).toBe('rear_speed');
  });

  it('marks used channels that are not loaded and unknown keys', () => {
    const options = channelOptions('noTime', ['lat_g', 'mystery'], ['front_filtered']);
    expect(options.map((o) => o.label)).toEqual(['Front Filtered (mm)', 'Lateral g (g), not in this recording', 'mystery, unknown channel']);
  });

  it('stores ticked stats in their fixed order, and keeps a card id through a kind change', () => {
    expect(toggleInOrder(toggleInOrder([], 'max', true, CHANNEL_STATS), 'min', true, CHANNEL_STATS)).toEqual(['min', 'max']);
    const card = { ...suspensionCard('front', 'c1'), fields: ['sag' as const], position: { col: 1, row: 0 } };
    expect(changeCardKind(card, 'rear', [])).toEqual({ ...card, end: 'rear' });
    expect(changeCardKind(card, 'run', [])).toMatchObject({ id: 'c1', position: { col: 1, row: 0 }, kind: 'run' });
    expect(newCard([card], [])).toMatchObject({ kind: 'suspension', end: 'rear' });
  });
});
