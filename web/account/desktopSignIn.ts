// The desktop's browser sign-in, one attempt at a time. The shell opens the
// web application in the system browser and waits on a loopback port; the
// browser comes back there with a one-time code and our state; the code is
// exchanged for a custom token, which signs the page in.
//
// Every await is followed by a check that the page is still shown and the
// attempt is still the current one: a cancelled, restarted or left attempt
// never changes the page.
import { reactive, readonly } from 'vue';
import { errorMessage, randomBytes } from '@/shared';
import type { SignInContext } from './context';

export type DesktopSignInPhase = 'idle' | 'loading' | 'finishing' | 'error';

export const SIGN_IN_TEXTS = {
  unavailable: 'Sign in is unavailable. Please restart Kinetrix.',
  couldNotStart: 'Sign in could not start. Please try again.',
  didNotComplete: 'Sign in did not complete. Please try again.',
  notVerified: 'Sign in could not be verified. Please try again.',
  notCompleted: 'Sign in could not be completed. Please try again.',
  signedInAs: 'Signed in as ',
} as const;

/** The shell's sentences for an attempt that ended as the user wanted; not faults. */
export const SHELL_CANCEL_TEXTS: readonly string[] = [
  'Login was cancelled.',
  'Sign in was cancelled in the browser.',
  'Timed out waiting for the browser sign-in to complete.',
];

export const LOGIN_URL_EVENT = 'desktop-login-url';
const FEATURE = 'Desktop sign-in';

/** A random version-4 UUID. */
export function randomUuid(): string {
  const native = globalThis.crypto?.randomUUID?.();
  if (native) return native;
  const b = randomBytes(16);
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

interface LoginCallback {
  code: string;
  state: string;
}

function readCallback(value: unknown): LoginCallback | null {
  if (value === null || typeof value !== 'object') return null;
  const { code, state } = value as Record<string, unknown>;
  return typeof code === 'string' && typeof state === 'string' ? { code, state } : null;
}

export function createDesktopSignIn(ctx: SignInContext) {
  const view = reactive({
    phase: 'idle' as DesktopSignInPhase,
    error: '',
    launchUrl: '',
    showUrl: false,
    busy: false,
  });
  let state = '';
  let attempt = 0;
  let mounted = true;
  /** The attempt that was current when the page went away. */
  let leftDuring: number | null = null;
  let unsubscribe: (() => void) | null = null;

  const report = (message: unknown, level: 'info' | 'error', code: string) =>
    ctx.logger.emit(message, level, { feature: FEATURE, code });

  function stopListening(): void {
    const stop = unsubscribe;
    unsubscribe = null;
    try {
      stop?.();
    } catch (error) {
      report(error, 'error', 'unlisten');
    }
  }

  function fail(text: string): void {
    view.busy = false;
    view.error = text;
    view.phase = 'error';
  }

  async function start(): Promise<void> {
    if (view.busy) return;
    state = randomUuid();
    view.launchUrl = '';
    view.showUrl = false;
    view.error = '';
    view.phase = 'loading';
    view.busy = true;
    const mine = ++attempt;
    const stale = () => !mounted || attempt !== mine;

    let commands: Awaited<ReturnType<SignInContext['commands']>>;
    let events: Awaited<ReturnType<SignInContext['events']>>;
    const loaded = await Promise.all([
      ctx.commands().then(
        (c) => (commands = c),
        (error: unknown) => report(error, 'error', 'command-bridge'),
      ),
      ctx.events().then(
        (e) => (events = e),
        (error: unknown) => report(error, 'error', 'event-bridge'),
      ),
    ]);
    if (stale()) return;
    if (loaded.some((l) => l === undefined)) return fail(SIGN_IN_TEXTS.unavailable);

    try {
      const stop = await events!.listen<unknown>(LOGIN_URL_EVENT, (event) => {
        if (!stale()) view.launchUrl = String(event.payload ?? '');
      });
      if (stale()) {
        stop();
        return;
      }
      unsubscribe = stop;
    } catch (error) {
      report(error, 'error', 'listen');
      if (!stale()) fail(SIGN_IN_TEXTS.couldNotStart);
      return;
    }

    let answer: LoginCallback | null = null;
    try {
      answer = readCallback(await commands!.invoke('login_via_browser', { webUrl: ctx.webUrl(), state }));
    } catch (refusal) {
      const text = errorMessage(refusal);
      report(text, SHELL_CANCEL_TEXTS.includes(text) ? 'info' : 'error', 'login_via_browser');
    } finally {
      if (!stale()) stopListening();
    }
    if (stale()) return;
    if (!answer) return fail(SIGN_IN_TEXTS.didNotComplete);
    if (answer.state !== state) return fail(SIGN_IN_TEXTS.notVerified);

    view.phase = 'finishing';
    const exchanged = await ctx.api.auth.desktopExchange(answer.code);
    if (stale()) return;
    if (exchanged.error || !exchanged.data?.token) {
      return fail(exchanged.message || SIGN_IN_TEXTS.notCompleted);
    }

    const auth = ctx.auth();
    if (!auth) return fail(SIGN_IN_TEXTS.unavailable);
    const signedIn = await auth.loginCustomToken(exchanged.data.token);
    // The router may leave "/login" as soon as the user is signed in, before
    // this answer arrives: the greeting still belongs to this attempt.
    const leftWhileSigningIn = leftDuring === mine;
    if (stale() && !leftWhileSigningIn) return;
    if (signedIn.error || !signedIn.data) {
      if (!leftWhileSigningIn) fail(auth.errorFromStatus(signedIn).message);
      return;
    }

    view.busy = false;
    const user = signedIn.data;
    ctx.logger.toast(SIGN_IN_TEXTS.signedInAs + (user.email || user.displayName || user.uid), 'info');
    // The page stays in the finishing phase until the router leaves "/login".
  }

  async function sendCancel(): Promise<void> {
    try {
      const { invoke } = await ctx.commands();
      await invoke('cancel_login');
    } catch (error) {
      report(error, 'error', 'cancel_login');
    }
  }

  /** Drops the current attempt without telling the shell. */
  function drop(): void {
    attempt++;
    stopListening();
    view.phase = 'idle';
    view.showUrl = false;
    view.busy = false;
  }

  /** "Cancel" while the browser is open: the shell stops waiting. */
  function cancel(): void {
    drop();
    void sendCancel();
  }

  /** "Taking too long? Start over": forget the exchange in flight. */
  function startOver(): void {
    drop();
  }

  /** "Browser did not open?": show the address the shell tried to open. */
  function revealUrl(): void {
    view.showUrl = true;
  }

  /** The page goes away: the attempt ends, and a waiting shell stops. */
  function leave(): void {
    const wasBusy = view.busy;
    mounted = false;
    leftDuring = attempt;
    attempt++;
    stopListening();
    if (wasBusy) void sendCancel();
  }

  return { view: readonly(view), start, cancel, startOver, revealUrl, leave };
}
