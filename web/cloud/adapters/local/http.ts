// Calls of the local back-end over HTTP: JSON in and out, errors as
// `CloudError`s with the back-end's code. A request that gets no answer (the
// back-end is gone, the connection dropped) fails with the code the caller
// names for it: "unavailable" for documents, "auth/network-request-failed"
// for accounts.
import { isRecord } from '@/shared';
import { CloudError, UNAVAILABLE_MESSAGE } from '../../port/errors';

export type FetchFunction = (input: string, init?: RequestInit) => Promise<Response>;

const CODE_BY_STATUS: Record<number, string> = {
  400: 'invalid-argument',
  401: 'unauthenticated',
  403: 'permission-denied',
  404: 'not-found',
  409: 'failed-precondition',
  413: 'body-too-large',
  429: 'resource-exhausted',
};

export interface HttpRequest {
  method?: string;
  path: string;
  token?: string | null;
  body?: unknown;
  /** Raw bytes sent as they are, with this content type. */
  bytes?: { data: Uint8Array; type: string };
  /** The code of a request that got no answer. */
  offlineCode: string;
}

export class HttpClient {
  constructor(
    readonly origin: string,
    private readonly fetchFn: FetchFunction,
  ) {}

  async call<T = Record<string, unknown>>(request: HttpRequest): Promise<T> {
    const headers: Record<string, string> = {};
    let body: BodyInit | undefined;
    if (request.bytes) {
      headers['content-type'] = request.bytes.type;
      body = request.bytes.data as unknown as BodyInit;
    } else if (request.body !== undefined) {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(request.body);
    }
    if (request.token) headers.authorization = `Bearer ${request.token}`;
    let response: Response;
    try {
      response = await this.fetchFn(this.origin + request.path, {
        method: request.method ?? 'POST',
        headers,
        body,
        credentials: 'omit',
      });
    } catch {
      throw new CloudError(request.offlineCode, UNAVAILABLE_MESSAGE);
    }
    let answer: unknown = null;
    try {
      answer = await response.json();
    } catch {
      // an answer without a JSON body: judged by its status alone
    }
    if (response.ok && isRecord(answer)) return answer as T;
    if (response.ok) throw new CloudError('internal', 'The back-end gave an answer that is not JSON.');
    const code = isRecord(answer) && typeof answer.code === 'string' ? answer.code : null;
    const message = isRecord(answer) && typeof answer.message === 'string' ? answer.message : null;
    const fallback = response.status >= 500 ? 'unavailable' : (CODE_BY_STATUS[response.status] ?? 'internal');
    throw new CloudError(code ?? fallback, message ?? `The back-end answered ${response.status}.`);
  }
}
