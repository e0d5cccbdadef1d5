// Places the dashboard charts fill: the body of each plot type's card, and
// the recording overview and offset slider under the top strip. A plot
// type without a body shows its card with an empty body.
import { defineAsyncComponent, type Component } from 'vue';
import type { PlotType } from '../model';
import {
  DaqBalanceChart,
  DaqHistogramChart,
  DaqMinimap,
  DaqPsdChart,
  DaqScatterChart,
  DaqTransmissibilityChart,
  OffsetSlider,
  TimeSeriesBody,
} from '../../charts';
import { SummaryBody } from '../../summary';
import { exportPlotPng } from '../../exports/actions';

/** Props every plot body receives: `plot` (the `DaqPlot`), `dashboardId` and `editable` (may save summaries). */
export interface PlotBodyProps {
  plot: import('../model').DaqPlot;
  dashboardId: string;
  editable: boolean;
}

export const DASHBOARD_PARTS: {
  bodies: Partial<Record<PlotType, Component>>;
  overview: Component | null;
  offsetSlider: Component | null;
  /** Entries of every plot card's menu (after "Edit plot"); `run` gets the card's element and the plot's title. */
  cardActions: { label: string; run: (card: HTMLElement, title: string) => void }[];
} = {
  bodies: {
    line: TimeSeriesBody,
    scatter: DaqScatterChart,
    histogram: DaqHistogramChart,
    balance: DaqBalanceChart,
    summary: SummaryBody,
    psd: DaqPsdChart,
    transmissibility: DaqTransmissibilityChart,
    // The route map and its renderer load only when a map plot is shown.
    map: defineAsyncComponent(() => import('../../map/RouteMapPane.vue')),
  },
  overview: DaqMinimap,
  offsetSlider: OffsetSlider,
  cardActions: [{ label: 'Export PNG', run: (card, title) => void exportPlotPng(card, title) }],
};
