// Loading a spring picked in the loader: signed in only; a failed read is
// reported and shown, a success counted as a "load-spring" usage event and
// its older copies announced.
import type { SpringListing, SpringModel } from '@/bike/spring';
import type { ApiResult } from '@/cloud';
import { olderCopiesText } from './springSave';

export const SPRING_LOAD_FAILED = 'Error retrieving the record. Please check your connection.';

export interface LoadSpringDeps<Claims> {
  claims: () => Claims | null;
  loadSpring: (listing: SpringListing, claims: Claims, library: number) => Promise<ApiResult<SpringModel>>;
  recordUsage: () => void;
  warn: (message: string) => void;
  fail: (message: string, error: unknown) => void;
}

export async function loadPickedSpring<Claims>(
  deps: LoadSpringDeps<Claims>,
  listing: SpringListing,
  library: number,
  copies: number,
): Promise<SpringModel | null> {
  const claims = deps.claims();
  if (!claims) return null;
  const answer = await deps.loadSpring(listing, claims, library);
  if (answer.error || !answer.data) {
    deps.fail(SPRING_LOAD_FAILED, answer.originalError ?? answer.message);
    return null;
  }
  deps.recordUsage();
  if (copies > 1) deps.warn(olderCopiesText(copies - 1));
  return answer.data;
}
