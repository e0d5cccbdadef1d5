import { defineConfig } from '@playwright/test';

// Debian's Chromium; Playwright never downloads a browser here.
const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const port = Number(process.env.KINETRIX_E2E_PORT ?? 4317);

export default defineConfig({
  testDir: 'tests/e2e',
  // One kinetrix-backend for the run (tests/e2e/support/global-setup.ts).
  globalSetup: './tests/e2e/support/global-setup.ts',
  // Generous limits: a wait ends as soon as its state is there, and a busy
  // machine (or a small one running two workers) can take many seconds over a
  // page load, a recording's decode or a software-rendered map.
  timeout: 60_000,
  expect: { timeout: 15_000 },
  workers: 2,
  reporter: [['list']],
  use: {
    baseURL: `http://127.0.0.1:${port}`,
    headless: true,
    launchOptions: { executablePath: '/usr/bin/chromium', args: chromiumArgs },
  },
  webServer: {
    // The test site: the application plus the component-kit gallery page.
    // Several runs share the project side by side (each with its own port and
    // site folder), so Vite's one-process-per-project lock is off.
    command: `KINETRIX_TEST_SITE=1 npx vite build --bypass-lock --logLevel warn && KINETRIX_TEST_SITE=1 npx vite preview --bypass-lock --strictPort --port ${port} --host 127.0.0.1`,
    url: `http://127.0.0.1:${port}/`,
    reuseExistingServer: false,
    timeout: 120_000,
  },
});
