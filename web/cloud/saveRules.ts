// The rules that decide whether and how a library bike or spring is saved:
// pure functions of the bike, the claims and what the server answered.
import type { BikeDefinition } from '@/bike/schema';
import type { SpringListing } from '@/bike/spring';
import type { ApiResult } from './apiResult';
import { LibraryScope, type UserClaims } from './documents/claims';

export const NO_USER_AUTHOR = 'No User';
export const OFFLINE_SAVE_MESSAGE = 'You appear to be offline. Saving needs a connection to check for an existing bike.';
export const BIKE_CHECK_TIMEOUT_MESSAGE = 'Timed out checking the database for this bike.';
export const SPRING_CHECK_TIMEOUT_MESSAGE = 'Timed out checking the database for this spring.';

type Claims = Pick<UserClaims, 'email' | 'app_admin'> & Partial<Pick<UserClaims, 'name'>>;

/** Any of brand, model year, model name and version empty. */
export function isBikeInfoIncomplete(bike: Pick<BikeDefinition, 'brand' | 'modelYear' | 'modelName' | 'version'>): boolean {
  return !bike.brand || !bike.modelYear || !bike.modelName || !bike.version;
}

/** The public library without `app_admin` becomes the private library; every other scope stays. */
export function writeScope(scope: number, claims: Pick<UserClaims, 'app_admin'> | null): number {
  return scope === LibraryScope.PUBLIC && !claims?.app_admin ? LibraryScope.PRIVATE : scope;
}

/** A team bike checked out by someone whose address is not the claims' one. */
export function isCheckedOutByAnother(
  bike: { database: number; isCheckedOut: number | boolean; checkedOutBy: string },
  claims: Pick<UserClaims, 'email'> | null,
): boolean {
  return bike.database === LibraryScope.TEAM && !!bike.isCheckedOut && bike.checkedOutBy !== (claims?.email ?? '');
}

/** What `bikeIsWritable` answers: the existing listing, or an empty id when there is none. */
export interface WritableCheck {
  id: string;
  isReadOnly: 0 | 1;
  isCheckedOut: 0 | 1;
  checkedOutBy: string;
}

export type SaveDecision =
  | { kind: 'refused'; reason: 'checked-out' | 'read-only' }
  | { kind: 'overwrite'; id: string }
  | { kind: 'create' };

export function saveDecision(args: {
  bike: Pick<BikeDefinition, 'database'>;
  match: WritableCheck | null;
  claims: Pick<UserClaims, 'email'> | null;
}): SaveDecision {
  const { bike, match, claims } = args;
  if (!match || !match.id) return { kind: 'create' };
  if (isCheckedOutByAnother({ ...match, database: bike.database }, claims)) return { kind: 'refused', reason: 'checked-out' };
  if (match.isReadOnly) return { kind: 'refused', reason: 'read-only' };
  return { kind: 'overwrite', id: match.id };
}

/** The author of a new save: the user's display name, else e-mail, else "No User". */
export function authorName(claims: Claims | null): string {
  return claims?.name || claims?.email || NO_USER_AUTHOR;
}

/** The bike as saved: a new bike takes the author and creation time, every save the update time. */
export function stampBike<T extends Pick<BikeDefinition, 'author' | 'dateCreated' | 'dateUpdated'>>(args: {
  bike: T;
  exists: boolean;
  author: string;
  now: Date;
}): T {
  const { bike, exists, author, now } = args;
  return {
    ...bike,
    author: exists ? bike.author : author,
    dateUpdated: now,
    dateCreated: exists && bike.dateCreated ? bike.dateCreated : now,
  };
}

/** Whether a failed save check means the page is offline. */
export function isOfflineFailure(result: ApiResult<unknown>, browserOnline = globalThis.navigator?.onLine ?? true): boolean {
  return (
    result.status === 'unavailable' ||
    result.message === BIKE_CHECK_TIMEOUT_MESSAGE ||
    result.message === SPRING_CHECK_TIMEOUT_MESSAGE ||
    !browserOnline
  );
}

export type SpringSaveDecision =
  | { kind: 'overwrite'; id: string; author: string; dateCreated: Date }
  | { kind: 'new' };

/** A match overwrites itself; else a source spring of the same library is overwritten; else a new spring. */
export function springSaveDecision(args: {
  match: Pick<SpringListing, 'id' | 'author' | 'dateCreated'> | null;
  source: (Pick<SpringListing, 'id' | 'author' | 'dateCreated'> & { database: number }) | null;
  library: number;
}): SpringSaveDecision {
  const pick = (s: Pick<SpringListing, 'id' | 'author' | 'dateCreated'>) => ({
    kind: 'overwrite' as const,
    id: s.id,
    author: s.author,
    dateCreated: s.dateCreated,
  });
  if (args.match) return pick(args.match);
  if (args.source && args.source.database === args.library) return pick(args.source);
  return { kind: 'new' };
}

type SpringKeyed = Pick<SpringListing, 'brand' | 'modelName' | 'modelYear' | 'shockLength' | 'shockStroke' | 'dateUpdated'>;

/** One spring per brand, model name, model year, shock length and stroke: the latest updated. */
export function uniqueSprings<T extends SpringKeyed>(springs: readonly T[]): T[] {
  const best = new Map<string, T>();
  for (const s of springs) {
    const key = JSON.stringify([s.brand, s.modelName, s.modelYear, s.shockLength, s.shockStroke]);
    const kept = best.get(key);
    if (!kept || s.dateUpdated.getTime() > kept.dateUpdated.getTime()) best.set(key, s);
  }
  return [...best.values()];
}
