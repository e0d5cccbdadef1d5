// `AuthService`: the page's only way to the accounts service. Custom-token
// sign-in (the desktop's browser sign-in ends in one), sign-out, claims, ID
// tokens, the error texts of the sign-in pages and the auth-state listeners;
// e-mail sign-in and sign-up for the web build.
//
// The service installs one auth-state listener when it starts: it keeps the
// signed-in uid under "active-user" (tagged onto error reports) and tells
// the hooks the REST side connects (the error reporter's user, the
// "login-desktop" usage event).
import { ACTIVE_USER_KEY, Toaster, persistentStorage, type ToasterApi, type StorageAccess } from '@/shared';
import { cloudFailure, cloudRefusal, cloudSuccess, type ApiResult } from './apiResult';
import { issueLines, userClaimsSchema, type UserClaims } from './documents/claims';
import type { CloudPort, CloudUser, Unsubscribe } from './port/types';

export type AuthErrorField = 'email' | 'password' | 'none';
export interface AuthErrorText {
  message: string;
  field: AuthErrorField;
}

const CONFIGURATION_PROBLEM =
  'Sign-in could not be completed because of a server configuration problem. Please contact support.';

/** The authentication service's error codes and what the sign-in pages show for them. */
export const AuthErrorTable: Readonly<Record<string, AuthErrorText>> = {
  'auth/invalid-email': { message: 'Invalid email provided', field: 'email' },
  'auth/user-not-found': { message: 'No user found with that email', field: 'email' },
  'auth/wrong-password': { message: 'Incorrect password.', field: 'password' },
  'auth/invalid-credential': { message: 'Invalid email or password.', field: 'none' },
  'auth/user-disabled': {
    message: 'Your account has been disabled. Please check your email or contact support to reactivate.',
    field: 'email',
  },
  'auth/account-exists-with-different-credential': {
    message:
      'An account with that email already exists. Please loginusing your email and password or another authentication provider.',
    field: 'email',
  },
  'auth/email-already-in-use': { message: 'Email already in use. Please login or contact support.', field: 'email' },
  'auth/weak-password': { message: 'Password must be longer than 7 characters. ', field: 'password' },
  'auth/operation-not-allowed': { message: 'Server error', field: 'none' },
  'auth/user-token-expired': { message: 'Invalid credentials provided.', field: 'none' },
  'auth/invalid-user-token': { message: 'Invalid credentials provided.', field: 'none' },
  'auth/custom-token-mismatch': { message: CONFIGURATION_PROBLEM, field: 'none' },
  'auth/invalid-custom-token': { message: CONFIGURATION_PROBLEM, field: 'none' },
  'auth/network-request-failed': { message: 'Network issue. Please try again.', field: 'none' },
  'auth/too-many-requests': { message: 'Too many requests. Please try again later', field: 'none' },
  'auth/unauthorized-domain': { message: 'Unknown error. Please try again later or contact support', field: 'none' },
  'auth/popup-closed-by-user': { message: 'Login popup was closed. Please try again.', field: 'none' },
  'auth/popup-blocked': {
    message: 'Login popup was blocked by your browser. Please allow popups and try again.',
    field: 'none',
  },
  'auth/cancelled-popup-request': { message: 'Login popup was cancelled. Please try again.', field: 'none' },
  'auth/credential-already-in-use': {
    message: 'This credential is already associated with another account.',
    field: 'none',
  },
  'auth/requires-recent-login': { message: 'Please log in again to complete this action.', field: 'none' },
  'auth/invalid-action-code': { message: 'This link is invalid or has already been used.', field: 'none' },
  'auth/expired-action-code': { message: 'This link has expired. Please request a new one.', field: 'none' },
};

export const UNKNOWN_AUTH_ERROR: AuthErrorText = {
  message: 'Unknown error. Please try again or contact support',
  field: 'none',
};
export const NO_USER_OBJECT_MESSAGE = 'No user object available';
export const NO_USER_WARNING = 'No User';
export const LOGIN_EVENT = 'login-desktop';

/** What the REST side connects to the auth-state listener. */
export interface AuthHooks {
  /** The error reporter's user: {email or "unknown", id}, or null when signed out. */
  setReporterUser(user: { email: string; id: string } | null): void;
  /** Records a usage event ("login-desktop") for the signed-in user. */
  recordUsageEvent(event: string): void;
}

export interface AuthServiceOptions {
  port: CloudPort;
  logger?: Pick<ToasterApi, 'emit'>;
  storage?: StorageAccess;
}

export function createAuthService(options: AuthServiceOptions) {
  const { port } = options;
  const auth = port.auth;
  const logger = options.logger ?? Toaster;
  const storage = options.storage ?? persistentStorage;
  let hooks: Partial<AuthHooks> = {};

  const stateListener: Unsubscribe = auth.onAuthStateChanged((user) => {
    try {
      hooks.setReporterUser?.(user ? { email: user.email || 'unknown', id: user.uid } : null);
      if (user) {
        hooks.recordUsageEvent?.(LOGIN_EVENT);
        storage.write(ACTIVE_USER_KEY, user.uid);
      } else {
        storage.remove(ACTIVE_USER_KEY);
      }
    } catch (error) {
      logger.emit(error, 'error', { feature: 'Auth' });
    }
  });

  /** Connects the REST side's hooks to the auth-state listener. */
  function setAuthHooks(next: Partial<AuthHooks>): void {
    hooks = { ...hooks, ...next };
  }

  async function signIn(work: () => Promise<CloudUser>): Promise<ApiResult<CloudUser>> {
    try {
      return cloudSuccess(await work());
    } catch (error) {
      return cloudFailure(error, 'Auth', logger);
    }
  }

  const loginCustomToken = (token: string) => signIn(() => auth.signInWithCustomToken(token));
  /** E-mail and password sign-in (web build). */
  const loginEmail = (email: string, password: string) => signIn(() => auth.signInWithPassword(email, password));
  /** A new account with e-mail and password, signed in (web build). */
  const signupEmail = (email: string, password: string, displayName?: string) =>
    signIn(() => auth.signUp(email, password, displayName));

  async function logout(): Promise<void> {
    storage.remove(ACTIVE_USER_KEY);
    try {
      await auth.signOut();
    } catch (error) {
      logger.emit(error, 'error', { feature: 'Auth', code: 'logout' });
    }
  }

  async function getClaims(forceRefresh = true): Promise<ApiResult<UserClaims>> {
    if (!auth.currentUser()) return cloudRefusal(NO_USER_OBJECT_MESSAGE, 'no-user');
    let claims: Record<string, unknown>;
    try {
      claims = (await auth.getIdTokenResult(forceRefresh)).claims;
    } catch (error) {
      // The token failure travels as the result's data (it is read only when `error` is set).
      const failed = cloudFailure<UserClaims>(error, 'Auth', logger);
      return { ...failed, data: error as UserClaims };
    }
    const read = userClaimsSchema.safeParse(claims);
    if (read.success) return cloudSuccess(read.data);
    console.error(issueLines(read.error));
    return cloudRefusal('Invalid user claims', 'invalid-claims');
  }

  async function getAuthToken(): Promise<string> {
    if (!auth.currentUser()) {
      logger.emit(NO_USER_WARNING, 'warn', { feature: 'Auth' });
      return '';
    }
    try {
      return (await auth.getIdTokenResult(false)).token;
    } catch (error) {
      logger.emit(NO_USER_WARNING, 'warn', { feature: 'Auth', additionalData: { error } });
      return '';
    }
  }

  function errorFromStatus(result: ApiResult<unknown>): AuthErrorText {
    if (!result.error) {
      console.warn('errorFromStatus was given a result without an error');
      return { message: '', field: 'none' };
    }
    return AuthErrorTable[String(result.status)] ?? UNKNOWN_AUTH_ERROR;
  }

  const onUserChange = (callback: (user: CloudUser | null) => void): Unsubscribe => auth.onAuthStateChanged(callback);

  function onIdTokenChange(callback: (token: string) => void): Unsubscribe {
    return auth.onIdTokenChanged((user) => {
      if (!user) return;
      auth.getIdTokenResult(false).then(
        (t) => callback(t.token),
        (error: unknown) => logger.emit('Could not fetch the ID token', 'warn', { feature: 'Auth', additionalData: { error } }),
      );
    });
  }

  /** Reads the signed-in account again (name, e-mail verification); failures are answered, not thrown. */
  async function reloadUser(): Promise<ApiResult<CloudUser>> {
    try {
      await auth.reload();
      const user = auth.currentUser();
      return user ? cloudSuccess(user) : cloudRefusal(NO_USER_OBJECT_MESSAGE, 'no-user');
    } catch (error) {
      return cloudFailure(error, 'Auth', logger);
    }
  }

  return {
    loginCustomToken,
    loginEmail,
    signupEmail,
    logout,
    getClaims,
    getAuthToken,
    errorFromStatus,
    onUserChange,
    onIdTokenChange,
    reloadUser,
    /** The signed-in user, or null. */
    currentUser: () => auth.currentUser(),
    /** Settles once the first auth state is known. */
    ready: () => auth.ready(),
    setAuthHooks,
    /** Removes the service's own auth-state listener (tests, page end). */
    stop: () => stateListener(),
  };
}

export type AuthService = ReturnType<typeof createAuthService>;
