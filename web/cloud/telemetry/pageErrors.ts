// Errors nobody caught: those escaping Vue components and the page's
// unhandled errors and rejections, each sent as a report of its own.
import type { App } from 'vue';
import type { ErrorReporter } from './errorReporter';

type Reporter = Pick<ErrorReporter, 'captureException'>;

/** Reports errors that escape the application's components (and keeps any handler set before). */
export function reportVueErrors(app: App, reporter: Reporter): void {
  const before = app.config.errorHandler;
  app.config.errorHandler = (error, instance, info) => {
    const component = instance?.$options?.name ?? instance?.$options?.__name ?? null;
    reporter.captureException(error, { transaction: 'vue-error', extra: { info, component } });
    if (before) before(error, instance, info);
    else console.error(error);
  };
}

export interface ErrorEventTarget {
  addEventListener(type: 'error' | 'unhandledrejection', listener: (event: Event) => void): void;
  removeEventListener(type: 'error' | 'unhandledrejection', listener: (event: Event) => void): void;
}

/** Reports the page's unhandled errors and rejections; answers the way to stop. */
export function reportWindowErrors(target: ErrorEventTarget, reporter: () => Reporter | null): () => void {
  const onError = (event: Event) => {
    const e = event as ErrorEvent;
    reporter()?.captureException(e.error ?? e.message ?? 'Script error', {
      transaction: 'window-error',
      extra: { source: e.filename ?? null, line: e.lineno ?? null, column: e.colno ?? null },
    });
  };
  const onRejection = (event: Event) => {
    reporter()?.captureException((event as PromiseRejectionEvent).reason, { transaction: 'unhandled-rejection' });
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
