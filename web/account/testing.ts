// Test pieces of the sign-in pages: a scripted shell bridge, REST calls that
// answer from a script, and a context on the memory cloud.
import { vi } from 'vitest';
import type { ShellEvent } from '@/desktop';
import type { ToasterApi } from '@/shared';
import { memoryStorage } from '@/bike/store/testing';
import { MemoryCloud } from '@/cloud/adapters/memory';
import type { ApiResult } from '@/cloud/apiResult';
import { createAuthService } from '@/cloud/authService';
import { createCloudDataService } from '@/cloud/cloudData';
import type { SignInApi, SignInContext } from './context';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

/**
 * The shell as the sign-in page sees it. Each `login_via_browser` waits until
 * the test answers it (`answerLogin`, `refuseLogin`) unless `loginRefusal`
 * refuses at once.
 */
export function scriptedBridge() {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const logins: Deferred<unknown>[] = [];
  const listeners = new Map<number, { event: string; handler: (e: ShellEvent<unknown>) => void }>();
  let nextId = 1;
  const script = { loginRefusal: null as string | null, listenRefusal: null as string | null };

  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    if (name === 'login_via_browser') {
      if (script.loginRefusal) throw new Error(script.loginRefusal);
      const login = deferred<unknown>();
      logins.push(login);
      return login.promise;
    }
    return null;
  });
  const listen = vi.fn(async (event: string, handler: (e: ShellEvent<unknown>) => void) => {
    if (script.listenRefusal) throw new Error(script.listenRefusal);
    const id = nextId++;
    listeners.set(id, { event, handler });
    return () => void listeners.delete(id);
  });

  return {
    invoke,
    listen,
    calls,
    script,
    /** The state the page sent with its latest `login_via_browser`. */
    lastState: () => String([...calls].reverse().find((c) => c.name === 'login_via_browser')?.args.state ?? ''),
    emit(event: string, payload: unknown): void {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    },
    listening: (event: string) => [...listeners.values()].filter((l) => l.event === event).length,
    answerLogin: (answer: unknown, index = logins.length - 1) => logins[index]!.resolve(answer),
    refuseLogin: (sentence: string, index = logins.length - 1) => logins[index]!.reject(new Error(sentence)),
    count: (name: string) => calls.filter((c) => c.name === name).length,
  };
}
export const ok = <T>(data: T): ApiResult<T> => ({ error: false, status: 200, message: '', data });
export const failed = (status: number, code: string, message = ''): ApiResult<never> => ({
  error: true,
  status,
  message,
  data: { code, message } as never,
});

/** REST calls as mocks; each answers a failure until a test says otherwise. */
export function scriptedApi() {
  const unset = async () => failed(500, 'internal', 'not scripted');
  type Auth = SignInApi['auth'];
  type User = SignInApi['user'];
  return {
    auth: { desktopToken: vi.fn<Auth['desktopToken']>(unset), desktopExchange: vi.fn<Auth['desktopExchange']>(unset) },
    user: {
      sendVerificationEmail: vi.fn<User['sendVerificationEmail']>(unset),
      verifyEmail: vi.fn<User['verifyEmail']>(unset),
      welcome: vi.fn<User['welcome']>(unset),
      outbox: vi.fn<User['outbox']>(async () => failed(404, 'not-found')),
    },
  } satisfies SignInApi;
}

/** A page context on the memory cloud with a scripted bridge and REST calls. */
export function signInContext(cloud = new MemoryCloud()) {
  const logger = { emit: vi.fn<ToasterApi['emit']>(), toast: vi.fn<ToasterApi['toast']>(() => 'toast') };
  const bridge = scriptedBridge();
  const api = scriptedApi();
  const port = cloud.connect();
  const auth = createAuthService({ port, storage: memoryStorage().storage, logger });
  const data = createCloudDataService({ port, logger });
  const navigated: string[] = [];
  const events: string[] = [];
  const ctx: SignInContext = {
    auth: () => auth,
    api,
    logger,
    commands: async () => ({ invoke: bridge.invoke as never }),
    events: async () => ({ listen: bridge.listen as never }),
    webUrl: () => 'http://127.0.0.1:4999',
    navigate: (url) => void navigated.push(url),
    openOutside: vi.fn(),
    emit: (event) => void events.push(event),
  };
  return { ctx, cloud, auth, data, logger, bridge, api, navigated, events };
}
