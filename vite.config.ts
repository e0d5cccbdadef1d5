import { fileURLToPath, URL } from 'node:url';
import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

// The engines' WebAssembly modules are built by CMake (make wasm) into build/wasm.
// KINETRIX_WASM_DIR lets a second build tree serve the modules.
const engines = process.env.KINETRIX_WASM_DIR ?? fileURLToPath(new URL('./build/wasm', import.meta.url));

// The browser tests build a second site that also holds the component-kit
// gallery page and the canvas workbench; the application's own build never
// ships them.
const testSite = process.env.KINETRIX_TEST_SITE === '1';
const page = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  root: 'web',
  base: '/',
  publicDir: 'public',
  plugins: [vue()],
  // Test-only hooks of the page (window.__kinetrix) exist only in the test site.
  define: { 'import.meta.env.KINETRIX_TEST_BUILD': JSON.stringify(testSite) },
  resolve: {
    alias: {
      '@engines/pivrax': `${engines}/pivrax/pivrax.mjs`,
      '@engines/sondrel': `${engines}/sondrel/sondrel.mjs`,
      '@': fileURLToPath(new URL('./web', import.meta.url)),
    },
  },
  build: {
    // KINETRIX_SITE_OUT_DIR lets two test runs build their sites side by side.
    outDir: process.env.KINETRIX_SITE_OUT_DIR ?? (testSite ? '../build/e2e-site' : '../dist'),
    emptyOutDir: true,
    target: 'es2022',
    // The engines carry their WebAssembly bytes inside their script.
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      input: testSite
        ? {
            main: page('./web/index.html'),
            kitPreview: page('./web/kit-preview.html'),
            canvasWorkbench: page('./web/canvas-workbench.html'),
          }
        : { main: page('./web/index.html') },
      // The blocks the page preloads before its entry runs: the component
      // framework, the common block (the toaster, schemas), the stale-chunk
      // module and the solver module.
      output: {
        codeSplitting: {
          groups: [
            { name: 'pivrax', test: /[\\/]pivrax\.mjs$/ },
            { name: 'vue', test: /[\\/]node_modules[\\/](@vue|vue|vue-router|pinia)[\\/]/ },
            { name: 'common', test: /[\\/]node_modules[\\/]zod[\\/]|[\\/]web[\\/]shared[\\/]/ },
            { name: 'stale-chunk', test: /[\\/]web[\\/](app[\\/]staleChunk|ui[\\/]build)\.ts$/ },
          ],
        },
      },
    },
  },
  worker: { format: 'es' },
  test: {
    root: '.',
    include: ['web/**/*.test.ts'],
    environment: 'node',
    testTimeout: 20000,
  },
});
