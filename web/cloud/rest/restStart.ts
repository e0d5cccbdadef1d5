// The REST side of the page, started with the cloud services: the client
// and `apiService` at the REST origin, the usage analytics and the error
// reporter (fed by the logger's reports, the auth state's hooks and the
// page's uncaught errors).
import type { App } from 'vue';
import { setErrorReportSink, trimTrailingSlashes, type LogErrorReport } from '@/shared';
import type { AuthService } from '../authService';
import { createErrorReporter, type ErrorReporter } from '../telemetry/errorReporter';
import { reportVueErrors, reportWindowErrors, type ErrorEventTarget } from '../telemetry/pageErrors';
import { createUsageAnalytics, type UsageAnalytics, type UsageEventName } from '../telemetry/usageAnalytics';
import { createApiClient, type ApiClient, type VerificationRedirect } from './apiClient';
import { createApiService } from './apiService';

export interface RestServices {
  origin: string;
  client: ApiClient;
  analytics: UsageAnalytics;
  reporter: ErrorReporter;
}

let current: RestServices | null = null;
let redirect: VerificationRedirect | null = null;
let stopWindowErrors: (() => void) | null = null;

/** Sends a logger "log-error" report through the reporter. */
export function forwardLogReport(reporter: Pick<ErrorReporter, 'captureEvent'>, report: LogErrorReport): void {
  reporter.captureEvent(report.transaction, { ...report.extra }, report.level, undefined, report.errorType, {
    value: report.value,
    fingerprint: [...report.fingerprint],
    attachments: report.attachments,
  });
}

export interface RestStartOptions {
  auth: Pick<AuthService, 'getAuthToken' | 'currentUser' | 'setAuthHooks'>;
  /** The REST origin: the back-end's, or the production service's. */
  origin: string;
  fetch?: typeof globalThis.fetch;
  /** Where uncaught errors are heard; the page's window by default. */
  errorEvents?: ErrorEventTarget | null;
}

/** Starts (or restarts, on another origin) the page's REST side. */
export function startRest(options: RestStartOptions): RestServices {
  const origin = trimTrailingSlashes(options.origin);
  const { auth } = options;
  const token = async () => (auth.currentUser() ? auth.getAuthToken() : '');
  const reporter = createErrorReporter({ tunnelUrl: `${origin}/core/unblock`, fetch: options.fetch });
  const analytics = createUsageAnalytics({ url: `${origin}/core/info`, token, fetch: options.fetch });
  const client = createApiClient({ origin, getAuthToken: () => auth.getAuthToken(), reporter: () => reporter, fetch: options.fetch });
  client.setVerificationRedirect(redirect);
  current = { origin, client, analytics, reporter };

  setErrorReportSink((report) => forwardLogReport(reporter, report));
  auth.setAuthHooks({
    setReporterUser: (user) => reporter.setUser(user),
    recordUsageEvent: (name) => void analytics.record({ name: name as UsageEventName }),
  });
  const target = options.errorEvents === undefined ? (typeof window === 'undefined' ? null : window) : options.errorEvents;
  stopWindowErrors?.();
  stopWindowErrors = target ? reportWindowErrors(target, () => current?.reporter ?? null) : null;
  return current;
}

/** The started REST side, or null. */
export function restServices(): RestServices | null {
  return current;
}

/** Errors escaping the application's components go to the reporter (the application factory calls it). */
export function reportAppErrors(app: App): void {
  reportVueErrors(app, { captureException: (error, context) => current?.reporter.captureException(error, context) ?? '' });
}

/** Connects the router for the verification redirect; the routes set it once they exist. */
export function setVerificationRedirect(next: VerificationRedirect | null): void {
  redirect = next;
  current?.client.setVerificationRedirect(next);
}

/** The page's usage events: page views after navigations, named actions. No-ops before the start. */
export const usageAnalytics = {
  pageview: (pattern: string): void => void current?.analytics.pageview(pattern),
  record: (event: Parameters<UsageAnalytics['record']>[0]): void => void current?.analytics.record(event),
};

/** The page's REST calls (see `createApiService`); calls before the start fail without a request. */
export const apiService = createApiService({ client: () => current?.client ?? null, origin: () => current?.origin ?? '' });
