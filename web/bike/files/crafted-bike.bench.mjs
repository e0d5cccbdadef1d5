// Opening a crafted bike file whose cassette has 20,000 cogs: the page refuses
// it before reading a cog, so it never reaches the solver. Budget: 100 ms.
//
//   node web/bike/files/crafted-bike.bench.mjs
import { pageModuleLoader, timeBest } from '../../bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { openBikeFile } = await load('/web/bike/files/index.ts');
const { readBikeQuietly } = await load('/web/bike/schema/index.ts');

const crafted = { drivetrainInfo: { cassetteSize: new Array(20_000).fill(11) } };
const text = JSON.stringify(crafted);
console.log(`crafted bike file: 20,000 cogs, ${text.length} characters`);
console.log(`answer: ${openBikeFile(text, 'crafted.tarvo').message}`);
timeBest('openBikeFile (JSON parse and refusal)', 20, 5, () => openBikeFile(text, 'crafted.tarvo'));
timeBest('bike schema refusal of the parsed value', 20, 5, () => readBikeQuietly(crafted));
console.log('budget: 100 ms');
await close();
