// Linking a saved bike with a desktop CAD program: which bikes may be linked,
// asking for the one-time code, and how the sync records read.
import { formatDateAs } from '@/shared';
import type { SyncClient, SyncRecord } from '@/cloud/documents/account';
import { LibraryScope } from '@/cloud/documents/claims';
import type { AccountContext } from './accountContext';

export const SYNC_NEEDS_LIBRARY = 'Bikes must saved in your private or team database to enable sync.';
export const SYNC_NEEDS_SAVE = 'Bike models must be saved before syncing.';
export const COPY_FAILED = 'Failed to copy the OTP.';
export const NO_SYNC_RECORDS = ' No bikes have active links to CAD software. ';
export const COPIED_MARK_MS = 1_500;
export const SYNC_CLIENT_NAMES: Record<SyncClient, string> = { solidworks: 'SolidWorks', fusion: 'Fusion' };

/** The cloud libraries; the local one (files on this machine) is not among them. */
const CLOUD_LIBRARIES: readonly number[] = [LibraryScope.PUBLIC, LibraryScope.PRIVATE, LibraryScope.TEAM];

export const syncRecordKey = (record: Pick<SyncRecord, 'client' | 'id'>): string => `${record.client}/${record.id}`;

/** A time in seconds since 1970 as "yyyy-mm-dd hh:mm"; 0 was never. */
export const syncTimeText = (seconds: number): string => (seconds === 0 ? 'Never' : formatDateAs(seconds * 1000, 'yyyy-mm-dd hh:mm'));

/** The bike a code is asked for: its id and library. */
export interface SyncBike {
  id: string;
  database: number | null | undefined;
}

/**
 * Why no code can be asked for the bike, or null: it must be selected, in a
 * cloud library, and listed there (saved).
 */
export function syncRefusal(bike: SyncBike | null | undefined, listOf: (library: number) => readonly { id: string }[]): string | null {
  const library = bike?.database;
  if (!bike || typeof library !== 'number' || !CLOUD_LIBRARIES.includes(library)) return SYNC_NEEDS_LIBRARY;
  if (!bike.id || !listOf(library).some((listing) => listing.id === bike.id)) return SYNC_NEEDS_SAVE;
  return null;
}

type SyncContext = Pick<AccountContext, 'api' | 'logger' | 'record'>;

/**
 * Asks for a one-time code for the bike: the code, or null (refused here
 * with a "warn" toast, or failed at the service, which has toasted). The
 * usage event is recorded for every request made.
 */
export async function requestSyncCode(
  ctx: SyncContext,
  bike: SyncBike | null | undefined,
  listOf: (library: number) => readonly { id: string }[],
): Promise<{ code: string } | { refused: string } | { failed: true }> {
  const refusal = syncRefusal(bike, listOf);
  if (refusal) {
    ctx.logger.toast(refusal, 'warn');
    return { refused: refusal };
  }
  const result = await ctx.api.cadsync.getSyncOtp(bike!.id, bike!.database!);
  ctx.record({ name: 'init-cad-sync' });
  return result.error || !result.data ? { failed: true } : { code: result.data };
}
