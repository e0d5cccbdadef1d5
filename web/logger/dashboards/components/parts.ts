// Places the dashboard charts fill: the body of each plot type's card, and
// the recording overview and offset slider under the top strip. A plot
// type without a body shows its card with an empty body.
import type { Component } from 'vue';
import type { PlotType } from '../model';
import { DaqBalanceChart, DaqHistogramChart, DaqMinimap, OffsetSlider, TimeSeriesBody } from '../../charts';
import { SummaryBody } from '../../summary';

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
} = {
  bodies: { line: TimeSeriesBody, histogram: DaqHistogramChart, balance: DaqBalanceChart, summary: SummaryBody },
  overview: DaqMinimap,
  offsetSlider: OffsetSlider,
};
