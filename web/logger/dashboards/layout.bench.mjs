// The dashboard layout work a person waits on with 30 plots: repairing a
// stored dashboard as it arrives, and one drag-target computation (with the
// preview it drives), which runs on every pointer move of a drag. Goal for
// each: under 1 ms, so drags follow the pointer.
//
//   node web/logger/dashboards/layout.bench.mjs
import { pageModuleLoader, timeBest } from '../../bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { repairDashboard, dragTarget, dragPreview, newPlotDefault } = await load('/web/logger/dashboards/model/index.ts');

const PLOTS = 30;
const plots = {};
for (let i = 0; i < PLOTS; i++) plots[`p${i}`] = { ...newPlotDefault(`p${i}`), name: `Plot ${i}` };
// Stored rows of 1 to 4 cells, with odd heights and one row of six cells that must be cut.
const rows = [];
let next = 0;
while (next < PLOTS) {
  const n = rows.length === 2 ? 6 : 1 + (rows.length % 4);
  const ids = Object.keys(plots).slice(next, next + n);
  next += n;
  rows.push({ id: `r${rows.length}`, height: 333 + rows.length, cells: ids.map((plotId) => ({ plotId, span: 24 / ids.length })) });
}
const stored = { id: 'bench', database: 1, name: 'Bench', plots, layout: rows };

timeBest(`repair of a stored ${PLOTS}-plot dashboard`, 200, 5, () => repairDashboard(stored), 60);

const dashboard = repairDashboard(stored);
// Rows 360 px tall and 16 px apart on a 1200 px wide grid.
const boxes = dashboard.layout.map((row, r) => {
  let left = 0;
  const top = r * 376;
  return {
    top,
    bottom: top + 360,
    cells: row.cells.map((c) => {
      const width = (1200 * c.span) / 24;
      const box = { plotId: c.plotId, left, right: left + width, top, bottom: top + 360 };
      left += width;
      return box;
    }),
  };
});
const height = boxes.at(-1).bottom;
timeBest('one drag target (and its preview) while dragging', 2000, 5, (i) => {
  const y = (i * 37) % height;
  const x = (i * 53) % 1200;
  const target = dragTarget(dashboard.layout, boxes, 'p3', x, y);
  dragPreview(dashboard.layout, 'p3', target);
}, 60);
console.log('  goal: each under 1 ms');
await close();
