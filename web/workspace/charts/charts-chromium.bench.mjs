// The kinematic chart in Chromium, on the test site's workbench with six of
// the solver's fixture bikes solved by the real solver:
// - a full redraw: the series rebuilt from the six bikes' results and drawn
//   (leverage, and anti-squat with each bike's per-cog sweep: 30 datasets),
//   every curve resampled anew (new results), or with the resampled curves
//   kept (a change of the gear, the settings or a bike's colour);
// - a hover: a pointer move over the chart handled, hit-tested, the
//   cross-hair drawn and the tooltip shown, to the end of the layout.
//
//   node web/workspace/charts/charts-chromium.bench.mjs
import { printFigures, withChromiumPage } from '../../../tests/bench/chromium.mjs';

// The fixtures that solve (two of them twice make six).
const BIKES = ['six-bar-bench.json', 'six-bar.json', 'four-bar.json', 'four-bar-chip-low.json', 'six-bar-bench.json', 'six-bar.json'];
const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 200);

await withChromiumPage(`/canvas-workbench.html?bikes=${BIKES.join(',')}`, async (page) => {
  await page.waitForFunction(() => (window.__kinetrix?.kinematicPlot?.()?.series()?.series.length ?? 0) === 6, null, { timeout: 60_000 });

  for (const [label, keys] of [
    ['leverage', ['leverage_h']],
    ['anti-squat, full sweep', ['antisquat']],
  ]) {
    const samples = await page.evaluate(
      async ([k, runs]) => {
        const hooks = window.__kinetrix;
        hooks.chartView.setChartYAxis(k, k[0]);
        await new Promise((r) => setTimeout(r, 50));
        const plot = hooks.kinematicPlot();
        const out = [];
        const fresh = [];
        const kept = [];
        for (let i = 0; i < runs + 10; i++) {
          let t0 = performance.now();
          plot.rebuild(true);
          if (i >= 10) fresh.push(performance.now() - t0);
          t0 = performance.now();
          plot.rebuild(false);
          if (i >= 10) kept.push(performance.now() - t0);
        }
        return { fresh, kept, datasets: plot.series().series.length };
      },
      [keys, RUNS],
    );
    printFigures(`charts: full redraw, new results of six bikes, ${label} (${samples.datasets} datasets)`, samples.fresh, 8);
    printFigures(`charts: full redraw, six bikes' curves already resampled, ${label}`, samples.kept, 8);
  }

  await page.evaluate(() => window.__kinetrix.chartView.setChartYAxis(['leverage_h'], 'leverage_h'));
  await page.waitForTimeout(50);
  for (const showAll of [false, true]) {
    await page.evaluate((on) => window.__kinetrix.setPlotSetting(on, 'showAllCharts'), showAll);
    await page.waitForTimeout(50);
    const samples = await page.evaluate(async (runs) => {
      const plot = window.__kinetrix.kinematicPlot();
      const set = plot.series();
      const view = plot.chart().view();
      const canvas = document.querySelector('[data-testid="kinematic-plot"] canvas[role="img"]');
      const box = canvas.getBoundingClientRect();
      // Along the lines (each move lands near a different point) and now and then off them.
      const targets = [];
      for (let i = 0; i < runs; i++) {
        const s = set.series[i % set.series.length];
        const g = Math.floor((i * 7) % (set.grid.length - 1));
        const y = s.y[g];
        const at = view.toPixel(set.grid[g], Number.isFinite(y) ? y : 0);
        targets.push({ x: box.left + at.x, y: box.top + at.y + (i % 5 === 4 ? 40 : 2) });
      }
      const out = [];
      let shown = 0;
      for (const t of targets) {
        const t0 = performance.now();
        canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: t.x, clientY: t.y, pointerId: 1, pointerType: 'mouse', bubbles: true }));
        await Promise.resolve();
        const tip = document.querySelector('[role="tooltip"]');
        if (tip) {
          void tip.offsetWidth;
          shown++;
        }
        out.push(performance.now() - t0);
      }
      return { out, shown };
    }, RUNS);
    printFigures(`charts: hover, six bikes, ${showAll ? 'all values in tooltip' : 'one value in tooltip'} (${samples.shown} of ${RUNS} on a line)`, samples.out, 4);
  }
});
