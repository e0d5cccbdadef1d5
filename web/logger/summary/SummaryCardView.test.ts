// @vitest-environment happy-dom
// Channel cards draw their distribution sparklines from the session's
// histograms; event rows select their range.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { reactive } from 'vue';
import type { ChannelStatistics } from '../client/types';
import type { SummaryCard } from '../dashboards/model';
import type { RunFigures } from './model';

const session = reactive({
  revision: 1,
  currentAnalysis: { range: [0, 10] as [number, number] } as { range: [number, number] } | null,
  getChannelHistogram: vi.fn(),
});
vi.mock('../page/stores', () => ({ useDaqSession: () => session }));

const { default: SummaryCardView } = await import('./SummaryCardView.vue');

let wrapper: VueWrapper | null = null;
afterEach(() => {
  wrapper?.unmount();
  session.getChannelHistogram.mockReset();
});

const stats = (min: number, max: number, p5: number, p95: number): ChannelStatistics => ({
  min,
  max,
  mean: 0,
  median: 0,
  std: 0,
  rms: 0,
  p5,
  p95,
  count: 100,
});

function render(card: SummaryCard, extra: Partial<{ run: RunFigures; stats: Record<string, ChannelStatistics | null> }> = {}) {
  wrapper = mount(SummaryCardView, {
    props: {
      card,
      figures: null,
      run: extra.run ?? null,
      runComparison: null,
      stats: extra.stats ?? {},
      comparisonStats: null,
      speedSplit: null,
      hasBrakes: false,
      duration: 10,
      selected: [0, 10] as const,
    },
  });
  return wrapper;
}

const channelCard = (keys: string[]): SummaryCard => ({
  id: 'c',
  position: null,
  kind: 'channel',
  title: '',
  series: keys.map((key) => ({ key, color: '#007aa2' })),
  stats: ['min', 'max'],
  distribution: true,
});

describe('distribution sparklines', () => {
  it('asks one 24-bin histogram per group and draws bars scaled to the tallest', async () => {
    session.getChannelHistogram.mockResolvedValue({ edges: [], series: [{ key: 'front_filtered', values: [0, 2, 4, -1] }] });
    // p5..p95 = 10..90 → span 0..100 clamped by min/max 5..200: max lies outside, so trimmed.
    const w = render(channelCard(['front_filtered']), { stats: { front_filtered: stats(5, 200, 10, 90) } });
    await flushPromises();
    expect(session.getChannelHistogram).toHaveBeenCalledWith({ keys: ['front_filtered'], range: [0, 10], bins: 24, span: [5, 110] });
    const svg = w.get('[data-testid="sparkline"]');
    expect(svg.attributes('aria-label')).toBe('Distribution from 5.000 to 110.000 mm (outliers trimmed)');
    expect(svg.findAll('rect').map((r) => Number(r.attributes('height')))).toEqual([0, 0.5, 1, 0]);
  });

  it.each([
    ['a failed histogram', () => session.getChannelHistogram.mockRejectedValue(new Error('worker lost')), { front_filtered: stats(0, 1, 0.1, 0.9) }],
    ['a channel without statistics', () => session.getChannelHistogram.mockResolvedValue({ edges: [], series: [] }), { front_filtered: null }],
  ])('shows "—" named "No distribution data" for %s', async (_, setUp, channelStats) => {
    setUp();
    const w = render(channelCard(['front_filtered']), { stats: channelStats });
    await flushPromises();
    expect(w.find('[data-testid="sparkline"]').exists()).toBe(false);
    const empty = w.get('.spark.empty');
    expect(empty.text()).toBe('—');
    expect(empty.attributes('aria-label')).toBe('No distribution data');
  });
});

describe('event rows', () => {
  it('select the event with half a second either side, clamped to the recording', async () => {
    const run: RunFigures = {
      distance: null,
      movingSpeed: null,
      movingTime: null,
      airCount: null,
      airTime: null,
      events: [
        { kind: 'air', start: 2, duration: 0.4, speed: 21.3 },
        { kind: 'bottomOutFront', start: 9.8, duration: 0.1, speed: null },
      ],
      eventsCut: false,
      braking: [],
      brakingCut: false,
    };
    const w = render({ id: 'e', position: null, kind: 'events', kinds: ['air', 'bottomOutFront', 'bottomOutRear'] }, { run });
    const rows = w.findAll('tbody tr');
    expect(rows.map((r) => r.attributes('aria-label'))).toEqual(['Select Air at 2.00 s', 'Select Bottom-out front at 9.80 s']);
    await rows[0]!.trigger('click');
    await rows[1]!.trigger('keydown', { key: 'Enter' });
    const picked = w.emitted('select')!.map(([r]) => (r as number[]).map((v) => Number(v.toFixed(3))));
    expect(picked).toEqual([
      [1.5, 2.9],
      [9.3, 10],
    ]);
  });
});
