// `ApiResult`: the answer of every cloud and REST call. Callers branch on
// `error` and never catch. The cloud form's status is "success" or the
// failure's code; its failures are reported through the logger.
import { Toaster, type ToasterApi } from '@/shared';
import { errorCode } from './port/errors';

export interface ApiResult<T = unknown> {
  error: boolean;
  /** REST: the HTTP status (500 without an answer); cloud: "success" or the error's code. */
  status: number | string;
  /** Text for the user; empty on success. */
  message: string;
  data: T | null;
  /** REST failures only: the underlying error. */
  originalError?: unknown;
}

export const UNKNOWN_ERROR_MESSAGE = 'Unknown error';

/** A cloud success carrying `data`. */
export function cloudSuccess<T>(data: T): ApiResult<T> {
  return { error: false, status: 'success', message: '', data };
}

/** A cloud failure with its own text and status, not reported (a refusal the page decides itself). */
export function cloudRefusal<T = never>(message: string, status: string | number = 'refused', data: T | null = null): ApiResult<T> {
  return { error: true, status, message, data };
}

/**
 * A cloud failure from a thrown value: reported through the logger (its
 * message, else "Unknown error", with its code and the error as data); the
 * result carries the code as status (else "unknown") and the message.
 */
export function cloudFailure<T = never>(
  thrown: unknown,
  feature?: string,
  logger: Pick<ToasterApi, 'emit'> = Toaster,
): ApiResult<T> {
  const code = errorCode(thrown);
  const message =
    thrown instanceof Error && thrown.message
      ? thrown.message
      : typeof thrown === 'string' && thrown
        ? thrown
        : UNKNOWN_ERROR_MESSAGE;
  logger.emit(message, 'error', { code: code ?? undefined, feature, additionalData: { error: thrown } });
  return { error: true, status: code ?? 'unknown', message, data: null };
}
