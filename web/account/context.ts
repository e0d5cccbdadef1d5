// What the sign-in and verification pages use: the page's cloud services, its
// REST calls, the shell's bridge, the logger, the app events and the browser's
// address bar. Pages ask `useSignInContext()`; the application gets the page's
// own pieces, and component tests provide scripted ones under
// `SIGN_IN_CONTEXT`.
import { inject, type InjectionKey } from 'vue';
import { Toaster, type ToasterApi } from '@/shared';
import type { invoke as Invoke, listen as Listen } from '@/desktop';
import { AppEventBus } from '@/ui/events/bus';
import { openExternal } from '@/ui/support/externalLink';
import type { AuthService } from '@/cloud/authService';
import { apiService } from '@/cloud/rest/restStart';
import { cloudServices, signInWebUrl } from '@/cloud/start';

export type SignInAuth = Pick<
  AuthService,
  'loginCustomToken' | 'loginEmail' | 'signupEmail' | 'logout' | 'errorFromStatus' | 'currentUser'
>;

export interface SignInApi {
  auth: Pick<typeof apiService.auth, 'desktopToken' | 'desktopExchange'>;
  user: Pick<typeof apiService.user, 'sendVerificationEmail' | 'verifyEmail' | 'welcome' | 'outbox'>;
}

export interface SignInContext {
  auth: () => SignInAuth | null;
  api: SignInApi;
  logger: Pick<ToasterApi, 'emit' | 'toast'>;
  /** The shell's command bridge; rejects where it cannot load. */
  commands: () => Promise<{ invoke: typeof Invoke }>;
  /** The shell's event bridge; rejects where it cannot load. */
  events: () => Promise<{ listen: typeof Listen }>;
  /** The web application the desktop sends the browser to for sign-in. */
  webUrl: () => string;
  /** Sends the browser elsewhere (the desktop's loopback callback). */
  navigate: (url: string) => void;
  /** Opens an outside page (terms, privacy) in the system browser. */
  openOutside: (url: string) => void;
  /** Emits an app event (sign-out). */
  emit: (event: string) => void;
}

export const SIGN_IN_CONTEXT: InjectionKey<SignInContext> = Symbol('sign-in-context');

export const pageSignInContext: SignInContext = {
  auth: () => cloudServices()?.auth ?? null,
  api: apiService,
  logger: Toaster,
  commands: () => import('@/desktop'),
  events: () => import('@/desktop'),
  webUrl: signInWebUrl,
  navigate: (url) => globalThis.location.assign(url),
  openOutside: (url) => void openExternal(url),
  emit: (event) => AppEventBus.emit(event),
};

export function useSignInContext(): SignInContext {
  return inject(SIGN_IN_CONTEXT, pageSignInContext);
}
