import { fileURLToPath, URL } from 'node:url';
import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

// The engines' WebAssembly modules are built by CMake (make wasm) into build/wasm.
// KINETRIX_WASM_DIR lets a second build tree serve the modules.
const engines = process.env.KINETRIX_WASM_DIR ?? fileURLToPath(new URL('./build/wasm', import.meta.url));

export default defineConfig({
  root: 'web',
  base: '/',
  publicDir: 'public',
  plugins: [vue()],
  resolve: {
    alias: {
      '@engines/pivrax': `${engines}/pivrax/pivrax.mjs`,
      '@engines/sondrel': `${engines}/sondrel/sondrel.mjs`,
      '@': fileURLToPath(new URL('./web', import.meta.url)),
    },
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    // The engines carry their WebAssembly bytes inside their script.
    chunkSizeWarningLimit: 4096,
    // The second page renders the component kit for the browser tests.
    rolldownOptions: {
      input: {
        main: fileURLToPath(new URL('./web/index.html', import.meta.url)),
        kitPreview: fileURLToPath(new URL('./web/kit-preview.html', import.meta.url)),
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
