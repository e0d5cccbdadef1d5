// Who may read and write which documents, decided from the caller's current
// claims and, for writes, from the document before and after. The memory
// adapter applies these; the local back-end applies the same table itself.
//
//   user-data/{uid}                 that user; its team fields only by the service
//   user-data/{uid}/messages/{id}   that user reads and deletes
//   user-data/{uid}/**              that user
//   team-data/{team}                members read; written by the service
//   team-data/{team}/team-members/* members read; written by the service
//   team-data/{team}/{sub}/**       members read; members with team_perm >= 1 write
//   app-data/public-data/**         every signed-in user reads; app_admin writes
//   sync-data/{client}/records/{id} only where the record's `user` is the caller's e-mail
//   anything else                   nobody
import { deepEqual, isRecord } from '@/shared';
import type { DocQuery } from './types';

export interface Caller {
  uid: string;
  email: string;
  team_id: string;
  team_perm: number;
  app_admin: boolean;
}

type Doc = Record<string, unknown> | null;

const TEAM_FIELDS = ['team_id', 'team_perm', 'team_owner'];

const isMember = (c: Caller, team: string | undefined) => !!c.team_id && c.team_id === team;
const isPublic = (s: string[]) => s.length >= 3 && s[0] === 'app-data' && s[1] === 'public-data';
const isSyncRecord = (s: string[]) => s.length === 4 && s[0] === 'sync-data' && s[2] === 'records';
const recordBelongs = (c: Caller, doc: Doc) => !!c.email && isRecord(doc) && doc.user === c.email;

export function mayRead(c: Caller, s: string[], data: Doc): boolean {
  if (!c.uid || s.length < 2) return false;
  if (s[0] === 'user-data') return s[1] === c.uid;
  if (s[0] === 'team-data') return isMember(c, s[1]);
  if (isPublic(s)) return true;
  if (isSyncRecord(s)) return recordBelongs(c, data);
  return false;
}

export function mayWrite(c: Caller, s: string[], before: Doc, after: Doc): boolean {
  if (!c.uid || s.length < 2) return false;
  if (s[0] === 'user-data') {
    if (s[1] !== c.uid) return false;
    if (s.length === 2) return TEAM_FIELDS.every((k) => deepEqual(before?.[k], after?.[k]));
    if (s.length === 4 && s[2] === 'messages') return after === null;
    return true;
  }
  if (s[0] === 'team-data') {
    if (s.length === 2 || s[2] === 'team-members') return false;
    return isMember(c, s[1]) && c.team_perm >= 1;
  }
  if (isPublic(s)) return c.app_admin;
  if (isSyncRecord(s)) return (!before || recordBelongs(c, before)) && (!after || recordBelongs(c, after));
  return false;
}

export function mayQuery(c: Caller, q: DocQuery): boolean {
  const s = q.collection.split('/');
  if (!c.uid || s.length < 3) return false;
  if (s[0] === 'user-data') return s[1] === c.uid;
  if (s[0] === 'team-data') return isMember(c, s[1]);
  if (isPublic(s)) return true;
  if (s.length === 3 && s[0] === 'sync-data' && s[2] === 'records') {
    return q.where.some((f) => f.field === 'user' && typeof f.value === 'string' && !!c.email && f.value === c.email);
  }
  return false;
}

/** userImages/{uid}: that user; teamImages/{team}: the team's admins. */
export function mayUpload(c: Caller, bucket: string, id: string): boolean {
  if (!c.uid) return false;
  if (bucket === 'userImages') return id === c.uid;
  if (bucket === 'teamImages') return !!c.team_id && id === c.team_id && c.team_perm >= 2;
  return false;
}
