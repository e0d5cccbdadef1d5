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
