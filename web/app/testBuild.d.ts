// Set by the build (vite.config.ts) for the browser tests' site only.
interface ImportMetaEnv {
  readonly KINETRIX_TEST_BUILD?: boolean;
}
