// Saved-bike search over 5,000 listings, one query per keystroke of a typed
// search. The budget is 10 ms per keystroke.
//
//   node web/bike/search/search.bench.mjs
import { pageModuleLoader, timeEach } from '../../bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { searchBikes, orderBikes } = await load('/web/bike/search/index.ts');

const BRANDS = ['Acme', 'Bolt', 'Cove', 'Dune', 'Echo', 'Fjord', 'Gale', 'Helix'];
const listings = Array.from({ length: 5000 }, (_, i) => ({
  id: `bike${i}`,
  brand: BRANDS[i % BRANDS.length],
  modelYear: String(2000 + (i % 26)),
  modelName: `Model ${i % 300} ${i % 3 ? 'Enduro' : 'Trail'}`,
  version: `v${i % 7}.${i % 11}`,
  dateUpdated: new Date(1_700_000_000_000 + i * 60_000),
}));
const typed = 'acme enduro 2024 v?.1*';
const keystrokes = Array.from({ length: typed.length }, (_, i) => typed.slice(0, i + 1));
timeEach('searchBikes, 5,000 listings, per keystroke', 400, (i) => {
  orderBikes(searchBikes(listings, keystrokes[i % keystrokes.length]), true);
});
console.log('budget: 10 ms per keystroke');
await close();
