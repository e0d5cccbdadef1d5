// Shares: a published snapshot of a bike with its spring setup that anyone
// with the link can view without signing in. The records exchanged with the
// REST service, the link and embed-code builders, the share page's query keys
// and the carried bike (a shared bike kept in per-page storage while a viewer
// signs in, opened afterwards as the user's own copy).
import { z } from 'zod';
import { Toaster, deepCopy, pageStorage, trimTrailingSlashes, type ToasterApi, type StorageAccess } from '@/shared';
import type { BikeDefinition } from '../schema/bike';
import { readStoredBikeQuietly } from '../stored/storedBike';
import { springModelSchema, springSettingsSchema, type SpringModel, type SpringSettings } from '../spring/springRecords';
import type { BikeResult } from '../spring/springModel';

export const SHARE_FEATURE = 'Share';
export const CARRIED_BIKE_KEY = 'carried-bike';
export const EMBED_TITLE = 'Kinetrix bike share';
export const EMBED_STYLE = 'border:0;aspect-ratio:16/10;min-height:480px';
export const CARRY_FAILED = 'Could not carry the shared bike to login';
export const CARRIED_UNREADABLE = 'Carried bike is unreadable';

const SHARE_ID = /^[A-Za-z0-9]{21}$/;
const SHARE_CURSOR = /^\d+_[A-Za-z0-9]{21}$/;

/** Whether a text has the form of a share id (anything else is never sent). */
export function isShareId(value: unknown): value is string {
  return typeof value === 'string' && SHARE_ID.test(value);
}

export const shareIdSchema = z.string().regex(SHARE_ID, 'A share id is 21 letters and digits');
export const shareCursorSchema = z.string().regex(SHARE_CURSOR, 'A share cursor is digits, "_" and a share id');

/** A bike read the way stored bikes are read (older formats converted); refused otherwise. */
const storedBikeField = z.unknown().transform((value, ctx) => {
  const bike = readStoredBikeQuietly(value);
  if (bike === null) {
    ctx.issues.push({ code: 'custom', message: 'The bike of the share does not read', input: value });
    return z.NEVER;
  }
  return bike;
});

const springPart = {
  spring: springModelSchema.nullable().default(null),
  springSettings: springSettingsSchema.prefault({}),
};

export const shareCreatedSchema = z.object({ id: shareIdSchema });
export const shareRowSchema = z.object({
  id: shareIdSchema,
  bikeId: z.string(),
  title: z.string(),
  createdAt: z.number().int().nonnegative(),
});
export const shareListSchema = z.object({ shares: z.array(shareRowSchema), nextCursor: shareCursorSchema.nullable() });
export const shareSnapshotSchema = z.object({
  bike: storedBikeField,
  ...springPart,
  createdAt: z.number().int().nonnegative(),
});
export type ShareSnapshot = z.output<typeof shareSnapshotSchema>;

export const carriedBikeSchema = z.object({ bike: storedBikeField, ...springPart });
export type CarriedBike = z.output<typeof carriedBikeSchema>;

/**
 * The spring part of a payload from a bike's result: a copy of its spring and
 * only the settings that are finite numbers, over the defaults.
 */
export function springPartOf(result: Pick<BikeResult, 'spring' | 'springSettings'> | null | undefined): {
  spring: SpringModel | null;
  springSettings: SpringSettings;
} {
  const finite: Record<string, number> = {};
  for (const [key, value] of Object.entries(result?.springSettings ?? {})) {
    if (typeof value === 'number' && Number.isFinite(value)) finite[key] = value;
  }
  return { spring: result?.spring ? deepCopy(result.spring) : null, springSettings: springSettingsSchema.parse(finite) };
}

/** The public page of a share. */
export function shareLink(webOrigin: string, id: string): string {
  return `${trimTrailingSlashes(webOrigin)}/share/${encodeURIComponent(id)}`;
}

export function embedAddress(embedOrigin: string, id: string): string {
  return `${trimTrailingSlashes(embedOrigin)}/${encodeURIComponent(id)}`;
}

const ATTRIBUTE_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeAttribute(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ATTRIBUTE_ESCAPES[c] ?? c);
}

/** One line of HTML that embeds the share in a frame. */
export function embedCode(embedOrigin: string, id: string): string {
  const src = escapeAttribute(embedAddress(embedOrigin, id));
  return `<iframe src="${src}" width="100%" style="${EMBED_STYLE}" loading="lazy" title="${escapeAttribute(EMBED_TITLE)}"></iframe>`;
}

export interface ClipboardLike {
  write?: (items: ClipboardItem[]) => Promise<void>;
  writeText: (text: string) => Promise<void>;
}

/**
 * Copies a text that is still being made. Where the clipboard takes an item
 * whose content arrives later, the item is handed over at once so the copy
 * stays tied to the click; otherwise the text is awaited and then written.
 */
export async function copyPendingText(
  text: Promise<string>,
  clipboard: ClipboardLike | undefined = globalThis.navigator?.clipboard,
  Item: typeof ClipboardItem | undefined = globalThis.ClipboardItem,
): Promise<void> {
  if (!clipboard) throw new Error('The clipboard is not available');
  if (Item && typeof clipboard.write === 'function') {
    const blob = text.then((t) => new Blob([t], { type: 'text/plain' }));
    await clipboard.write([new Item({ 'text/plain': blob })]);
    return;
  }
  await clipboard.writeText(await text);
}

export type SnapshotRead = { found: true; snapshot: ShareSnapshot } | { found: false };

/** Where the page reads a snapshot: the REST service's plain request. */
export type SnapshotSource = (id: string) => Promise<{ found: true; body: unknown } | { found: false }>;

/**
 * A share's snapshot: a malformed id is not found without a request; a body
 * that does not read is an error, never a half-read bike.
 */
export async function readShareSnapshot(id: string, source: SnapshotSource): Promise<SnapshotRead> {
  if (!isShareId(id)) return { found: false };
  const answer = await source(id);
  if (!answer.found) return { found: false };
  const parsed = shareSnapshotSchema.safeParse(answer.body);
  if (!parsed.success) throw new Error('The share snapshot does not read');
  return { found: true, snapshot: parsed.data };
}

export type QueryValue = string | null | undefined | readonly (string | null)[];
const firstValue = (value: QueryValue): string | undefined => {
  const v = Array.isArray(value) ? value[0] : value;
  return typeof v === 'string' ? v : undefined;
};

/** The bike carried in a share page's query (`bike`, first value), or null. */
export function bikeFromQuery(query: Record<string, QueryValue>): BikeDefinition | null {
  const text = firstValue(query.bike);
  if (text === undefined) return null;
  try {
    return readStoredBikeQuietly(JSON.parse(text));
  } catch {
    return null;
  }
}

/** The size and chip a share page's query selects on a bike (each absent when none fits). */
export function selectionFromQuery(
  bike: Pick<BikeDefinition, 'geometry' | 'solverInfo'>,
  query: Record<string, QueryValue>,
): { size?: number; chip?: number } {
  const out: { size?: number; chip?: number } = {};
  const size = firstValue(query.size);
  if (size !== undefined && size !== '') {
    const index = bike.geometry.name.findIndex((n) => n.toLowerCase() === size.toLowerCase());
    if (index >= 0) out.size = index;
  }
  const chip = firstValue(query.chip);
  if (chip !== undefined && /^\d+$/.test(chip)) {
    const index = Number(chip);
    if (index < bike.solverInfo.chipConfigs.length) out.chip = index;
  }
  return out;
}

/** Keeps a shared bike for after sign-in, its chip solution emptied. */
export function carryBike(
  record: { bike: BikeDefinition; spring: SpringModel | null; springSettings: SpringSettings },
  storage: StorageAccess = pageStorage,
  logger: Pick<ToasterApi, 'emit'> = Toaster,
): boolean {
  const bike = deepCopy(record.bike) as Omit<BikeDefinition, 'solverInfo'> & { solverInfo: Record<string, unknown> };
  bike.solverInfo = { ...bike.solverInfo, chipSolution: {} };
  let text: string;
  try {
    text = JSON.stringify({ bike, spring: record.spring, springSettings: record.springSettings });
  } catch (err) {
    logger.emit(CARRY_FAILED, 'error', { feature: SHARE_FEATURE, additionalData: { error: String(err) } });
    return false;
  }
  const written = storage.write(CARRIED_BIKE_KEY, text);
  if (!written.ok) {
    logger.emit(CARRY_FAILED, 'error', { feature: SHARE_FEATURE, additionalData: { error: written.error } });
    return false;
  }
  return true;
}

/** The carried bike, removed as it is read so it opens once; null when absent or unreadable. */
export function takeCarriedBike(
  storage: StorageAccess = pageStorage,
  logger: Pick<ToasterApi, 'emit'> = Toaster,
): CarriedBike | null {
  const text = storage.read(CARRIED_BIKE_KEY);
  if (text === null) return null;
  storage.remove(CARRIED_BIKE_KEY);
  try {
    return carriedBikeSchema.parse(JSON.parse(text));
  } catch (err) {
    logger.emit(CARRIED_UNREADABLE, 'error', { feature: SHARE_FEATURE, additionalData: { error: String(err) } });
    return null;
  }
}
