// Which adapter the page runs on, chosen once at start:
// - the desktop application asks the shell where its back-end is: the
//   embedded one or a team's server → `local` at that origin, "production" →
//   `production`. When the shell refuses, or the production settings are
//   incomplete, the sentence stays on screen as a persistent "error" toast, no
//   cloud is reachable, and local files still work;
// - the web build talks to the back-end that serves it (`local` at the page's
//   own origin);
// - unit tests build their services on the memory adapter themselves.
import { errorMessage, isRecord, Toaster, originSetting, trimTrailingSlashes, type ToasterApi } from '@/shared';
import { createLocalAdapter } from './adapters/local/localAdapter';
import { createProductionAdapter } from './adapters/production';
import { createUnavailableAdapter } from './adapters/unavailable';
import { createAuthService, type AuthService } from './authService';
import { createCloudDataService, type CloudDataService } from './cloudData';
import type { CloudPort } from './port/types';
import type { DashboardSchemas } from './documents/dashboard';
import { startRest, type RestServices } from './rest/restStart';

/** The shell's answer to "plugin:backend|location". */
export interface BackendLocation {
  kind: string;
  apiOrigin: string;
  webOrigin: string;
}

/** The name the sessions of the application's own back-end are kept under. */
export const EMBEDDED_SESSION_KEY = 'kinetrix:embedded-backend';

export const LOCATION_UNREADABLE_MESSAGE = 'The application could not tell where its back-end is. Please restart Kinetrix.';

export interface CloudChoiceOptions {
  /** In the desktop application: asks the shell where the back-end is (rejects with the shell's sentence). */
  askLocation?: (() => Promise<unknown>) | null;
  /** The page's own origin (the web build's back-end). */
  pageOrigin: string;
  /** The build settings (the production cloud's project settings). */
  env: Record<string, unknown>;
  logger?: Pick<ToasterApi, 'toast'>;
  /** The local adapter at an origin; `sessionKey` names the back-end its kept session belongs to. */
  createLocal?: (origin: string, sessionKey?: string) => CloudPort;
  createProduction?: (env: Record<string, unknown>) => Promise<CloudPort>;
  /** Readers of dashboard documents, handed in by the data-logger workspace. */
  dashboards?: DashboardSchemas;
}

function readLocation(value: unknown): BackendLocation | null {
  if (!isRecord(value) || typeof value.kind !== 'string') return null;
  const apiOrigin = typeof value.apiOrigin === 'string' ? value.apiOrigin : '';
  const webOrigin = typeof value.webOrigin === 'string' ? value.webOrigin : '';
  if (value.kind !== 'production' && !/^https?:\/\/[^/]+$/.test(trimTrailingSlashes(apiOrigin))) return null;
  return { kind: value.kind, apiOrigin, webOrigin };
}

/** The REST origin that goes with the last chosen adapter ("" without a cloud). */
let chosenRestOrigin = '';
/** Where the shell said the back-end is (desktop), or null. */
let chosenLocation: BackendLocation | null = null;

/** The shell's answer about the back-end as the cloud was chosen; null outside the desktop or without an answer. */
export function backendLocation(): BackendLocation | null {
  return chosenLocation;
}

export async function chooseCloudPort(options: CloudChoiceOptions): Promise<CloudPort> {
  chosenRestOrigin = '';
  chosenLocation = null;
  const logger = options.logger ?? Toaster;
  const local = options.createLocal ?? ((origin: string, sessionKey?: string) => createLocalAdapter({ origin, sessionKey }));
  const production = options.createProduction ?? ((env: Record<string, unknown>) => createProductionAdapter(env));
  const unavailable = (sentence: string) => {
    logger.toast(sentence, 'error', { persists: true });
    return createUnavailableAdapter(sentence);
  };
  if (!options.askLocation) {
    chosenRestOrigin = options.pageOrigin;
    return local(options.pageOrigin);
  }
  let location: BackendLocation | null;
  try {
    location = readLocation(await options.askLocation());
  } catch (refusal) {
    return unavailable(errorMessage(refusal));
  }
  if (!location) return unavailable(LOCATION_UNREADABLE_MESSAGE);
  chosenLocation = location;
  chosenRestOrigin = location.apiOrigin;
  // The application's own back-end takes a new port on each start; its
  // session stays its own across them.
  if (location.kind === 'local') return local(location.apiOrigin, EMBEDDED_SESSION_KEY);
  if (location.kind !== 'production') return local(location.apiOrigin);
  try {
    return await production(options.env);
  } catch (error) {
    return unavailable(errorMessage(error));
  }
}

export interface CloudServices {
  port: CloudPort;
  auth: AuthService;
  data: CloudDataService;
  /** The REST client, usage events and error reports. */
  rest?: RestServices;
}

let started: CloudServices | null = null;

/** Builds the services on a port and makes them the page's. */
export function startCloudOn(port: CloudPort, restOrigin = chosenRestOrigin, dashboards?: DashboardSchemas): CloudServices {
  started?.auth.stop();
  const auth = createAuthService({ port });
  started = { port, auth, data: createCloudDataService({ port, dashboards }), rest: startRest({ auth, origin: restOrigin }) };
  return started;
}

/** Chooses the adapter and starts the page's services. */
export async function startCloud(options: CloudChoiceOptions): Promise<CloudServices> {
  return startCloudOn(await chooseCloudPort(options), chosenRestOrigin, options.dashboards);
}

/** The page's services; null before `startCloud`. */
export function cloudServices(): CloudServices | null {
  return started;
}

/**
 * Test builds only: `window.__kinetrix.signIn(customToken)` signs the page in
 * with a custom token minted by the back-end's test control, so journeys
 * start signed in without the browser sign-in.
 */
export function installTestSignIn(auth: AuthService, target: Record<string, unknown> = globalThis as Record<string, unknown>): void {
  const hooks = isRecord(target.__kinetrix) ? target.__kinetrix : {};
  target.__kinetrix = { ...hooks, signIn: (customToken: string) => auth.loginCustomToken(customToken) };
}

/** The maker's web application when the build names none. */
const PRODUCTION_WEB_ORIGIN = originSetting(import.meta.env?.VITE_WEB_APP_ORIGIN) || 'https://app.kinetrix.app';

/**
 * The web application of the back-end the page uses: the embedded back-end's
 * or a team server's own origin, the production build setting for the maker's
 * cloud, and the page's own origin in the web build.
 */
export function signInWebUrl(): string {
  const location = backendLocation();
  if (location?.kind === 'production') return PRODUCTION_WEB_ORIGIN;
  return originSetting(location?.webOrigin) || originSetting(globalThis.location?.origin) || PRODUCTION_WEB_ORIGIN;
}
