// What the access controls of the layout tab do: team check-out, the
// read-only lock, the bike file download, publishing a share and sending a
// bike to another account. Each action takes its services as arguments so the
// component stays thin and the rules can be tested without a page.
import { z } from 'zod';
import type { ApiResult } from '@/cloud/apiResult';
import { ApiRequestError } from '@/cloud/rest/apiClient';
import { bikeDefinitionSchema, type BikeDefinition } from '@/bike/schema/bike';
import { copyPendingText, embedCode, shareLink, springPartOf, SHARE_FEATURE, type ClipboardLike } from '@/bike/share';
import type { BikeResult } from '@/bike/spring/springModel';
import type { ToasterApi } from '@/shared';

export type Messages = Pick<ToasterApi, 'emit' | 'toast'>;

export const TEAM_LIBRARY = 2;
export const ALREADY_CHECKED_OUT = 'Bike is already checked out by {email}.';
export const UNSAVED_LOCK = 'You cannot set an unsaved bike to readonly mode';
export const LOCK_WHILE_CHECKED_OUT = 'Bike is currently checked out by {email}. Readonly status cannot be modified.';
export const NO_BIKE_TO_EXPORT = 'No bike available to export';
export const BIKE_EXPORT_FAILED = 'Bike export failed';
export const SAVE_FAILED_TOAST = 'Could not save the file';
export const NO_BIKE_TO_SHARE = 'No bike available to share.';
export const SHARE_FAILED = 'Could not create a share.';
export const COPY_FAILED_TOAST = 'The share was created, but the {label} could not be copied. Copy it from Account → Shares.';

/** The access fields of a bike as its live listing or the open copy holds them. */
export interface AccessState {
  id: string;
  database: number;
  isCheckedOut: number;
  checkedOutBy: string;
  isReadOnly: number;
}

export type CheckOutHolder = 'none' | 'me' | 'other';

export function checkOutHolder(state: Pick<AccessState, 'database' | 'isCheckedOut' | 'checkedOutBy'>, email: string): CheckOutHolder {
  if (state.database !== TEAM_LIBRARY || !state.isCheckedOut) return 'none';
  return state.checkedOutBy === email ? 'me' : 'other';
}

export function checkOutLabel(state: AccessState, email: string): string {
  const holder = checkOutHolder(state, email);
  if (holder === 'me') return 'Checked out by you';
  if (holder === 'other') return `Checked out by: ${state.checkedOutBy}`;
  return 'Check bike out';
}

/** A conditional change of a listing's access fields: `expected` must still hold when it is written. */
export interface AccessFields {
  isCheckedOut?: 0 | 1;
  checkedOutBy?: string;
  isReadOnly?: 0 | 1;
}

export type UpdateAccess = (
  fields: AccessFields,
  expected?: Pick<AccessFields, 'isCheckedOut' | 'checkedOutBy'>,
) => Promise<ApiResult<unknown>>;

/** The current holder of a listing, read again after a conditional write lost. */
export type ReadHolder = () => Promise<string | null>;

const fill = (template: string, email: string) => template.replace('{email}', email);

/**
 * Checks a team bike out for `email`. The write holds only while the bike is
 * still free, so of two members racing one wins; the other is told who holds it.
 */
export async function checkOut(
  state: AccessState,
  email: string,
  update: UpdateAccess,
  readHolder: ReadHolder,
  logger: Messages,
): Promise<boolean> {
  if (checkOutHolder(state, email) === 'other') {
    logger.toast(fill(ALREADY_CHECKED_OUT, state.checkedOutBy), 'error');
    return false;
  }
  const result = await update({ isCheckedOut: 1, checkedOutBy: email }, { isCheckedOut: 0 });
  if (!result.error) return true;
  const holder = await readHolder().catch(() => null);
  if (holder && holder !== email) logger.toast(fill(ALREADY_CHECKED_OUT, holder), 'error');
  return false;
}

/** Checks in one's own check-out, or (a team admin, after the dialog) another's. */
export async function checkIn(state: AccessState, update: UpdateAccess): Promise<boolean> {
  const result = await update({ isCheckedOut: 0, checkedOutBy: '' }, { isCheckedOut: 1, checkedOutBy: state.checkedOutBy });
  return !result.error;
}

export async function toggleReadOnly(
  state: AccessState | null,
  email: string | null,
  update: UpdateAccess,
  logger: Messages,
): Promise<boolean> {
  if (!email) return false;
  if (!state?.id) {
    logger.toast(UNSAVED_LOCK, 'warn');
    return false;
  }
  if (checkOutHolder(state, email) === 'other') {
    logger.toast(fill(LOCK_WHILE_CHECKED_OUT, state.checkedOutBy), 'warn');
    return false;
  }
  const result = await update({ isReadOnly: state.isReadOnly ? 0 : 1 });
  return !result.error;
}

/** The bike file's name: brand, year, name and version joined by "_", spaces, commas and dots as "_". */
export function bikeFileName(bike: Pick<BikeDefinition, 'brand' | 'modelYear' | 'modelName' | 'version'>): string {
  const stem = [bike.brand, bike.modelYear, bike.modelName, bike.version].join('_').replace(/[ ,.]/g, '_');
  return `${stem}.tarvo`;
}

export type SaveFile = (data: Blob, defaultName: string) => Promise<string | null>;

export async function downloadBikeFile(bike: BikeDefinition | null | undefined, save: SaveFile, logger: Messages): Promise<boolean> {
  if (!bike) {
    logger.toast(NO_BIKE_TO_EXPORT, 'warn');
    return false;
  }
  try {
    const doc = bikeDefinitionSchema.parse(bike);
    const blob = new Blob([JSON.stringify(doc, null, '\t')], { type: 'application/json' });
    return (await save(blob, bikeFileName(doc))) !== null;
  } catch (err) {
    logger.emit(BIKE_EXPORT_FAILED, 'error', { feature: 'Bike export', additionalData: { error: String(err) } });
    logger.toast(SAVE_FAILED_TOAST, 'error');
    return false;
  }
}

export type ShareKind = 'link' | 'embed';
const LABELS: Record<ShareKind, string> = { link: 'share link', embed: 'embed code' };

export interface ShareDeps {
  create: (payload: { bike: unknown; spring: unknown; springSettings: unknown }) => Promise<ApiResult<{ id: string }>>;
  webOrigin: () => string;
  embedOrigin: () => string;
  clipboard?: ClipboardLike;
  clipboardItem?: typeof ClipboardItem;
  logger: Messages;
}

/**
 * Publishes one share at a time and copies its link or embed code. The copy
 * is handed to the clipboard at once, with the text still pending, so it
 * stays tied to the click. Answers whether the text was copied.
 */
export function createSharePublisher(deps: ShareDeps) {
  let running: Promise<boolean> | null = null;

  async function run(kind: ShareKind, bike: BikeDefinition, result: Pick<BikeResult, 'spring' | 'springSettings'> | null): Promise<boolean> {
    let published: Promise<string>;
    try {
      const doc = bikeDefinitionSchema.parse(bike);
      published = deps.create({ bike: doc, ...springPartOf(result) }).then((answer) => {
        if (answer.error || !answer.data) throw new ShareFailure(answer);
        const id = answer.data.id;
        return kind === 'link' ? shareLink(deps.webOrigin(), id) : embedCode(deps.embedOrigin(), id);
      });
    } catch (err) {
      published = Promise.reject(err);
    }
    const copied = copyPendingText(published, deps.clipboard, deps.clipboardItem);
    try {
      await published;
    } catch (err) {
      void copied.catch(() => undefined);
      if (!(err instanceof ShareFailure && err.toasted)) deps.logger.toast(shareFailureMessage(err), 'error');
      return false;
    }
    try {
      await copied;
      return true;
    } catch (err) {
      const label = LABELS[kind];
      deps.logger.emit(`Failed to copy ${label}`, 'error', { feature: SHARE_FEATURE, additionalData: { error: String(err) } });
      deps.logger.toast(COPY_FAILED_TOAST.replace('{label}', label), 'error');
      return false;
    }
  }

  return {
    busy: () => running !== null,
    /** Publishes and copies; a call while another runs is ignored (answers false). */
    publish(kind: ShareKind, bike: BikeDefinition | null | undefined, result: Pick<BikeResult, 'spring' | 'springSettings'> | null): Promise<boolean> {
      if (running) return Promise.resolve(false);
      if (!bike) {
        deps.logger.toast(NO_BIKE_TO_SHARE, 'warn');
        return Promise.resolve(false);
      }
      running = run(kind, bike, result).finally(() => {
        running = null;
      });
      return running;
    },
  };
}

class ShareFailure extends Error {
  /** The REST client toasts every failed request itself; other failures (no service, an unreadable answer) are ours to show. */
  readonly toasted: boolean;
  constructor(answer: ApiResult<unknown>) {
    super(answer.message || SHARE_FAILED);
    this.toasted = answer.originalError instanceof ApiRequestError;
  }
}

function shareFailureMessage(err: unknown): string {
  return err instanceof Error && err.message ? err.message : SHARE_FAILED;
}

export const emailSchema = z.email();

/** Sends the bike to another account; a field that is not an e-mail address sends nothing. */
export async function sendToEmail(
  bike: BikeDefinition | null | undefined,
  email: string,
  send: (bike: unknown, email: string) => Promise<ApiResult<unknown>>,
): Promise<boolean> {
  if (!bike || !emailSchema.safeParse(email.trim()).success) return false;
  const result = await send(bikeDefinitionSchema.parse(bike), email.trim());
  return !result.error;
}
