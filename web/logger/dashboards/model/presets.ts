// The four read-only dashboards that ship with the page.
import { END_COLORS, IMU_COLORS } from './colors';
import { channelCard, brakingCard, defaultPsd, defaultSummaryCards, defaultTransmissibility } from './defaults';
import { DATABASE_PRESET, equalSpans, type DaqDashboard, type DaqPlot, type SummaryCard } from './schemas';

type PlotSpec = Omit<DaqPlot, 'id' | 'xAxis' | 'yAxis'> & Partial<Pick<DaqPlot, 'xAxis' | 'yAxis'>> & { slug: string };

const series = (keys: readonly string[], colors: readonly string[]) => keys.map((key, i) => ({ key, color: colors[i] ?? colors[0]! }));
const ends = [END_COLORS.front, END_COLORS.rear, END_COLORS.shock];

function preset(id: string, name: string, rows: PlotSpec[][]): DaqDashboard {
  const plots: Record<string, DaqPlot> = {};
  const layout = rows.map((specs, n) => {
    const spans = equalSpans(specs.length);
    return {
      id: `${id}-row-${n}`,
      height: null,
      cells: specs.map(({ slug, ...spec }, i) => {
        const plotId = `${id}-${slug}`;
        plots[plotId] = { xAxis: 'time', yAxis: [], ...spec, id: plotId } as DaqPlot;
        return { plotId, span: spans[i]! };
      }),
    };
  });
  return { id, database: DATABASE_PRESET, name, plots, layout };
}

const summaryCards = (plotId: string, cards: SummaryCard[]) => cards.map((c, n) => ({ ...c, id: `${plotId}-card-${n}` }));

function suspensionSummary(plotId: string): SummaryCard[] {
  const cards = defaultSummaryCards();
  const order = (c: SummaryCard) => (c.kind === 'suspension' ? ['front', 'shock', 'rear'].indexOf(c.end) : 3);
  return summaryCards(plotId, [...cards].sort((a, b) => order(a) - order(b)));
}

export const PRESET_DASHBOARDS: readonly DaqDashboard[] = Object.freeze([
  preset('preset-basic', 'Basic', [
    [{ slug: 'position', name: 'Position', type: 'line', yAxis: series(['front_filtered', 'rear_filtered', 'shock_filtered'], ends) }],
    [{ slug: 'velocity', name: 'Velocity', type: 'line', yAxis: series(['front_speed', 'rear_speed', 'shock_speed'], ends) }],
    [{ slug: 'map', name: 'Map', type: 'map' }],
  ]),
  preset('preset-suspension-analysis', 'Suspension Analysis', [
    [
      { slug: 'travel', name: 'Travel', type: 'histogram', histogram: { series: series(['front_filtered', 'rear_filtered'], ends), bins: 30, range: null } },
      { slug: 'velocity', name: 'Velocity', type: 'histogram', histogram: { series: series(['front_speed', 'rear_speed'], ends), bins: 30, range: null } },
    ],
    [
      { slug: 'summary', name: 'Summary', type: 'summary', summary: { cards: suspensionSummary('preset-suspension-analysis-summary') } },
      { slug: 'map', name: 'Map', type: 'map' },
    ],
    [
      { slug: 'front-balance', name: 'Front Balance', type: 'balance', balance: { channel: 'front' } },
      { slug: 'rear-balance', name: 'Rear Balance', type: 'balance', balance: { channel: 'rear' } },
    ],
  ]),
  preset('preset-frequency', 'Frequency', [
    [{ slug: 'psd', name: 'Spectrum (PSD)', type: 'psd', psd: defaultPsd() }],
    [
      { slug: 'transmissibility', name: 'Transmissibility', type: 'transmissibility', transmissibility: defaultTransmissibility() },
      { slug: 'harshness', name: 'Harshness', type: 'line', yAxis: series(['harsh_bar', 'harsh_frame'], [IMU_COLORS.bar, IMU_COLORS.frame]) },
    ],
  ]),
  preset('preset-chassis', 'Chassis', [
    [{ slug: 'gg', name: 'G-G', type: 'scatter', xAxis: 'lat_g', yAxis: series(['long_g'], ends) }],
    [
      { slug: 'pitch-roll', name: 'Pitch & roll', type: 'line', yAxis: series(['pitch_rate', 'roll_rate'], ends) },
      {
        slug: 'summary',
        name: 'Summary',
        type: 'summary',
        summary: { cards: summaryCards('preset-chassis-summary', [brakingCard(), channelCard('Chassis g', ['lat_g', 'long_g'], ['min', 'max'])]) },
      },
    ],
  ]),
]);
