// The desktop page as the journeys of menus, shortcuts and bike files drive
// it: a signed-in user on the editor, the open bikes and the toasts.
import { expect, type Page } from '@playwright/test';
import { seedUsers, uniqueEmail, type SeedUser, type SeededUser } from './backend';
import { signInPage } from './session';

/** What a journey reads of an open bike (the test build's window.__kinetrix.bikes.list()). */
export interface OpenBike {
  uid: string;
  id: string;
  database: number;
  filePath: string;
  brand: string;
  modelName: string;
  unsaved: boolean;
  isCheckedOut: number;
  checkedOutBy: string;
  isReadOnly: number;
  selectedChip: number;
}

interface BikeHooks {
  list(): OpenBike[];
  put(fields?: Record<string, unknown>): string | undefined;
  setInfo(value: unknown, key: string): void;
  fileText(fields?: Record<string, unknown>): string;
  whenCount(count: number): Promise<number>;
}

/** The test build's hooks as these journeys use them. */
type TestWindow = { __kinetrix: { bikes: BikeHooks; view: () => Record<string, unknown> } };

/** Accounts made from then on are not shown the "What's New" notice. */
const AFTER_WHATS_NEW = Date.UTC(2026, 10, 29);

/** A fresh verified account, signed in, on the editor (without the "What's New" notice). */
export async function signedInOnEditor(page: Page, label: string, extra: Partial<SeedUser> = {}): Promise<SeededUser> {
  const [user] = await seedUsers([{ email: uniqueEmail(label), emailVerified: true, createdAt: AFTER_WHATS_NEW, ...extra }]);
  await page.goto('/login');
  await signInPage(page, user!.uid);
  await expect(page).toHaveURL(/\/main$/);
  await expect(page.locator('[data-page="main"]')).toBeAttached();
  return user!;
}

export type { TestWindow };

export const openBikes = (page: Page) => page.evaluate(() => (window as unknown as TestWindow).__kinetrix.bikes.list());

/** Opens the default bike with the fields, saved; answers its display uid. */
export const putBike = (page: Page, fields: Record<string, unknown> = {}) =>
  page.evaluate((f) => (window as unknown as TestWindow).__kinetrix.bikes.put(f)!, fields);

export const bikeFileText = (page: Page, fields: Record<string, unknown> = {}) =>
  page.evaluate((f) => (window as unknown as TestWindow).__kinetrix.bikes.fileText(f), fields);

export const viewState = (page: Page) => page.evaluate(() => (window as unknown as TestWindow).__kinetrix.view());

/** A toast of the level with the text. */
export const toast = (page: Page, level: 'success' | 'info' | 'warn' | 'error', text: string | RegExp) =>
  page.locator(`.app-toast.${level}`).filter({ hasText: text });
