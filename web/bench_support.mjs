// Loading the page's own TypeScript modules in Node for the page-side
// benchmarks, through Vite's server-side module loader, against the engines'
// WebAssembly build ($KINETRIX_WASM_DIR, default build/wasm).
import { fileURLToPath } from 'node:url';

export const root = fileURLToPath(new URL('..', import.meta.url));

/**
 * A loader of page modules by their path from the repository root ("/web/..."),
 * and `close` to stop it when the benchmark is done.
 */
export async function pageModuleLoader() {
  process.env.KINETRIX_WASM_DIR ??= `${root}build/wasm`;
  const { createServer } = await import('vite');
  const server = await createServer({
    root,
    configFile: `${root}vite.config.ts`,
    logLevel: 'silent',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  return { load: (path) => server.ssrLoadModule(path), close: () => server.close() };
}

/**
 * Runs `fn(i)` `runs` times after a warm-up of up to 20 calls and prints the
 * mean time of one call after the label.
 */
export function timeEach(label, runs, fn, labelWidth = 52) {
  for (let i = 0; i < Math.min(20, runs); i++) fn(i);
  const t0 = performance.now();
  for (let i = 0; i < runs; i++) fn(i);
  const each = (performance.now() - t0) / runs;
  console.log(`${label.padEnd(labelWidth)} ${each.toFixed(3)} ms`);
}

/**
 * Runs `fn(i)` in `rounds` rounds of `runs` calls after a warm-up of up to 20
 * calls and prints the mean time of one call in the fastest round: on a busy
 * machine the least disturbed round is the one nearest the true cost.
 */
export function timeBest(label, runs, rounds, fn, labelWidth = 52) {
  for (let i = 0; i < Math.min(20, runs); i++) fn(i);
  let best = Infinity;
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    for (let i = 0; i < runs; i++) fn(r * runs + i);
    best = Math.min(best, (performance.now() - t0) / runs);
  }
  console.log(`${label.padEnd(labelWidth)} ${best.toFixed(3)} ms`);
}
