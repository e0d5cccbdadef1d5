// The file page's table of 2,000 bikes: what one keystroke in "Search" costs
// (the fuzzy search over the rows' texts, then the shown rows taken from the
// sorted list) and what a header press costs (a sort of every row). The
// budget is 50 ms a keystroke or press.
//
//   node web/account/fileTable.bench.mjs
import { pageModuleLoader } from '@/bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { BIKE_COLUMNS, createRowSearch, fileRows, sortRows } = await load('/web/account/fileTable.ts');

const COUNT = 2000;
const BUDGET_MS = 50;
const words = ['Enduro', 'Trail', 'Downhill', 'Cross Country', 'Gravel', 'Dirt Jump', 'Fat', 'Street'];
const docs = Array.from({ length: COUNT }, (_, i) => ({
  id: `bike${String(i).padStart(5, '0')}`,
  brand: `Brand ${i % 40}`,
  modelYear: String(2000 + (i % 25)),
  modelName: `${words[i % words.length]} ${i}`,
  version: `1.${i % 7}.0`,
  author: `Author ${i % 13}`,
  company: '',
  database: 1,
  checkedOutBy: '',
  isCheckedOut: 0,
  isReadOnly: 0,
  apiVersion: '1.0.0',
  selectedSize: 1,
  dateCreated: new Date(1_600_000_000_000 + i * 3_600_000),
  dateUpdated: new Date(1_700_000_000_000 - i * 1_800_000),
}));

const results = [];
function report(label, ms) {
  results.push(ms);
  console.log(`${label.padEnd(64)} ${ms.toFixed(3)} ms`);
}
function best(runs, fn) {
  let low = Infinity;
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    fn();
    low = Math.min(low, performance.now() - t0);
  }
  return low;
}

// A new list from the user store: the rows' texts and sort keys.
let rows = fileRows('bike', docs);
report(`rows of ${COUNT} bikes made (best of 10)`, best(10, () => (rows = fileRows('bike', docs))));

// A new list: the fuzzy search's index is built when a word first needs scoring.
report('first keystroke on a new list (best of 10)', best(10, () => createRowSearch(rows)('e')));
report('first slip on a new list, the index built (best of 10)', best(10, () => createRowSearch(rows)('brabd')));

const sorted = sortRows(rows, { column: 2, asc: true }, BIKE_COLUMNS);
const search = createRowSearch(rows);
const keystroke = (query) => {
  const found = search(query);
  return found ? sorted.filter((r) => found.has(r.id)) : sorted;
};
// Words typed right, and with a slip (those rows are scored fuzzily).
for (const typed of ['2019 enduro', 'enduro', 'brand 7 trail', 'endoro', 'brabd 7 traol']) {
  let worst = 0;
  let worstQuery = '';
  for (let n = 1; n <= typed.length; n++) {
    const query = typed.slice(0, n);
    const ms = best(10, () => keystroke(query));
    if (ms > worst) [worst, worstQuery] = [ms, query];
  }
  report(`slowest keystroke typing "${typed}" ("${worstQuery}", best of 10)`, worst);
  console.log(`  rows shown for "${typed}": ${keystroke(typed).length} of ${COUNT}`);
}

report('header press: sort by "Model Name" (best of 10)', best(10, () => sortRows(rows, { column: 2, asc: true }, BIKE_COLUMNS)));
report('header press: sort by "Updated At" (best of 10)', best(10, () => sortRows(rows, { column: 6, asc: false }, BIKE_COLUMNS)));

console.log(`  budget ${BUDGET_MS} ms a keystroke or press: ${Math.max(...results) < BUDGET_MS ? 'met' : 'MISSED'}`);
await close();
