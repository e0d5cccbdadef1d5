// Signing a page in against the run's back-end, and reading what the page
// stored there, as a journey checks it.
import type { Page } from '@playwright/test';
import { backendUrl, customToken } from './backend';

declare global {
  interface Window {
    __kinetrix?: {
      signIn?: (customToken: string) => Promise<{ error: boolean; message: string }>;
      navigate?: (address: string) => Promise<void>;
    };
  }
}

/** Signs the open page in as the user (test builds offer window.__kinetrix.signIn). */
export async function signInPage(page: Page, uid: string): Promise<void> {
  const token = await customToken(uid);
  await page.waitForFunction(() => typeof window.__kinetrix?.signIn === 'function');
  const result = await page.evaluate((t) => window.__kinetrix!.signIn!(t), token);
  if (result.error) throw new Error(`sign-in failed: ${result.message}`);
}

// One ID token per user for the run's reads: sign-in calls of one address are rate-limited.
const idTokens = new Map<string, Promise<string>>();

async function post(route: string, body: unknown, idToken?: string): Promise<Record<string, unknown>> {
  const response = await fetch(backendUrl() + route, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(idToken ? { Authorization: `Bearer ${idToken}` } : {}) },
    body: JSON.stringify(body),
  });
  const answer = (await response.json()) as Record<string, unknown>;
  if (!response.ok) throw new Error(`${route} answered ${response.status}: ${JSON.stringify(answer)}`);
  return answer;
}

function idTokenOf(uid: string): Promise<string> {
  let token = idTokens.get(uid);
  if (!token) {
    token = customToken(uid).then(async (t) => String((await post('/identity/sign-in-custom', { token: t })).idToken));
    idTokens.set(uid, token);
    token.catch(() => idTokens.delete(uid));
  }
  return token;
}

/** Navigates inside the page, as a link would (test builds offer window.__kinetrix.navigate). */
export async function navigateInPage(page: Page, address: string): Promise<void> {
  await page.waitForFunction(() => typeof window.__kinetrix?.navigate === 'function');
  await page.evaluate((a) => window.__kinetrix!.navigate!(a), address);
}

/** A document as the user reads it from the back-end (null when it does not exist). */
export async function readDocument(uid: string, path: string): Promise<Record<string, unknown> | null> {
  const read = await post('/db/get', { path }, await idTokenOf(uid));
  const doc = read.doc as { exists: boolean; data: Record<string, unknown> | null };
  return doc.exists ? doc.data : null;
}
