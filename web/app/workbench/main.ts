// The canvas workbench of the test site: the real open-bike store and solver
// with the fixture bikes, the canvas pane, and room for the charts.
import { createApp, toRaw } from 'vue';
import { createPinia } from 'pinia';
import { createBikeSolve } from '@/bike/recompute';
import { initEngine, setSolverLogger, solveSafely } from '@/bike/solver';
import { createBikeData } from '@/bike/store';
import { exposeForTests } from '@/canvas/testHooks';
import Workbench from './Workbench.vue';

let solverCalls = 0;
const pinia = createPinia();
const memory = new Map<string, string>();
const bikeData = createBikeData(
  {
    solve: createBikeSolve({
      unwrap: toRaw,
      solveSafely: (bike, feature) => {
        solverCalls++;
        return solveSafely(bike, feature);
      },
    }),
    storage: {
      read: (key) => memory.get(key) ?? null,
      write: (key, text) => (memory.set(key, text), { ok: true }),
      remove: (key) => void memory.delete(key),
    },
    pageEvents: false,
  },
  pinia,
);
bikeData.handleAuthState({ uid: 'workbench' });

const failures: string[] = [];
setSolverLogger({ emit: (message: unknown, level?: string) => void (level !== 'debug' && failures.push(String(message))) });

exposeForTests({
  store: bikeData,
  get solverCalls() {
    return solverCalls;
  },
  solverFailures: failures,
});

void initEngine().then(() => {
  createApp(Workbench, { bikeData }).use(pinia).mount('#app');
});
