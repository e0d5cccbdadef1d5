// A library of 2,000 bike listings reaching a live list: the snapshot
// validated document by document and handed over as one list, through the
// memory adapter and CloudDataService. The budget is 50 ms for a delivery.
//
//   node web/cloud/listings.bench.mjs
import { pageModuleLoader, timeEach } from '../bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { MemoryCloud } = await load('/web/cloud/adapters/memory.ts');
const { createCloudDataService } = await load('/web/cloud/cloudData.ts');
const { bikeInfoSchema } = await load('/web/bike/stored/index.ts');

const COUNT = 2000;
const cloud = new MemoryCloud();
cloud.seedUsers([{ uid: 'me', email: 'me@example.org' }]);
const at = { seconds: 1_700_000_000, nanoseconds: 0 };
cloud.seedDocuments(
  Array.from({ length: COUNT }, (_, i) => ({
    path: `app-data/public-data/bike-info/bike${String(i).padStart(5, '0')}`,
    data: {
      brand: `Brand ${i % 40}`,
      modelYear: String(2000 + (i % 25)),
      modelName: `Model ${i}`,
      version: '1.0.0',
      author: 'Bench',
      company: '',
      database: 0,
      checkedOutBy: '',
      isCheckedOut: 0,
      isReadOnly: i % 2,
      apiVersion: '1.0.0',
      selectedSize: 1,
      dateCreated: at,
      dateUpdated: at,
    },
  })),
);
const port = cloud.connect();
await port.auth.signInWithCustomToken(cloud.mintCustomToken('me'));
const service = createCloudDataService({ port, logger: { emit() {} } });
const ref = service.getCollectionRef(0, 'me', 'bike-info');

// One subscription, timed from the subscribe call to the list in hand.
async function deliverOnce() {
  const t0 = performance.now();
  let count = 0;
  await new Promise((resolve) => {
    const stop = service.subscribeCollection(
      ref,
      (list) => {
        if (list.length === 0) return;
        count = list.length;
        stop();
        resolve();
      },
      bikeInfoSchema,
    );
  });
  return { ms: performance.now() - t0, count };
}

for (let i = 0; i < 5; i++) await deliverOnce();
const runs = [];
for (let i = 0; i < 20; i++) runs.push(await deliverOnce());
const times = runs.map((r) => r.ms).sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`${COUNT} listings subscribed, validated and delivered (median of 20)`.padEnd(64), `${median.toFixed(2)} ms`);
console.log(`  slowest of 20`.padEnd(64), `${times.at(-1).toFixed(2)} ms`);
console.log(`  listings delivered: ${runs[0].count}; budget 50 ms: ${median < 50 ? 'met' : 'MISSED'}`);

const docs = await port.documents.query({ collection: ref.path, where: [] });
timeEach(`  validating the ${COUNT} listings alone`, 20, () => {
  for (const d of docs) bikeInfoSchema.safeParse({ ...d.data, id: d.id });
}, 64);
port.close();
await close();
