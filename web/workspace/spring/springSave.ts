// Saving from the spring page: the spring built from the form and the table,
// the libraries a user may save to, the decision between overwriting and a
// new spring, and the texts of each step.
import { UnitFactors, readSpringModelQuietly, type SpringListing, type SpringModel } from '@/bike/spring';
import { LibraryScope, TeamPermission, type UserClaims } from '@/cloud';
import type { SpringTable } from './springTable';

export const SaveTexts = {
  badNames:
    "Error in rate curve names. Generally each rate curve should be named for it's corresponding volume spacer configuration. Please ensure all names are unique and try again. ",
  invalidSpring:
    'Invalid spring data provided. Please check that all rows are equal length, numeric values, and have a valid rate curve name.',
  noUser: 'Invalid user info provided. Please log out and back in to try again. ',
  badLibrary: 'Springs cannot be saved to this database.',
  offline: 'You appear to be offline. Saving needs a connection to check for an existing spring.',
  checkFailed: 'Unable to check for an existing spring. Please try again.',
  saveFailed: 'Unable to save the spring. Please check your connection and try again.',
} as const;

export function olderCopiesText(n: number): string {
  return n === 1
    ? '1 older copy of this spring exists. They can be deleted in Files.'
    : `${n} older copies of this spring exist. They can be deleted in Files.`;
}

export interface SpringForm {
  database: number;
  brand: string;
  modelName: string;
  modelYear: string;
  shockLength: string;
  shockStroke: string;
  basePressure: string;
  units: 'psi' | 'bar';
}

export function defaultSpringForm(database: number): SpringForm {
  return {
    database,
    brand: '',
    modelName: '',
    modelYear: String(new Date().getFullYear()),
    shockLength: '185',
    shockStroke: '55',
    basePressure: '0',
    units: 'psi',
  };
}

/** The libraries offered: public with `app_admin`, private always, team with a team and write permission; never local. */
export function saveLibraries(claims: Pick<UserClaims, 'app_admin' | 'team_id' | 'team_perm'> | null): number[] {
  const out: number[] = [];
  if (claims?.app_admin) out.push(LibraryScope.PUBLIC);
  out.push(LibraryScope.PRIVATE);
  if (claims?.team_id && claims.team_perm >= TeamPermission.WRITE) out.push(LibraryScope.TEAM);
  return out;
}

/** Brand suggestions: the brands of the springs in the library, for two or more typed characters. */
export function brandSuggestions(listings: readonly SpringListing[], typed: string): string[] {
  const t = typed.trim().toLowerCase();
  if (t.length < 2) return [];
  return [...new Set(listings.map((l) => l.brand))].filter((b) => b.toLowerCase().includes(t)).sort();
}

const numberOrNaN = (text: string): number => (text.trim() === '' ? NaN : Number(text));

/** Whether the form's texts are enough to try a save (names of two characters, a pressure 0…1000). */
export function formComplete(form: SpringForm): boolean {
  const p = numberOrNaN(form.basePressure);
  return form.brand.trim().length >= 2 && form.modelName.trim().length >= 2 && Number.isFinite(p) && p >= 0 && p <= 1000;
}

/** A length field: an entry the spring rules refuse takes the default. */
function sizeOf(text: string, fallback: number, min: number, max: number): number {
  const v = numberOrNaN(text);
  return Number.isFinite(v) && v >= min && v <= max ? v : fallback;
}

/** The spring of the form and table, or the toast that refuses it. */
export function buildSpring(
  form: SpringForm,
  table: SpringTable,
  extra: Partial<Pick<SpringModel, 'id'>> = {},
): { spring: SpringModel } | { error: string } {
  if (table.headerErrors.some((e) => e !== null)) return { error: SaveTexts.badNames };
  const data: Record<string, number[]> = {};
  for (const row of table.rows) {
    const values = row.map((c) => (typeof c === 'number' ? c : numberOrNaN(c)));
    if (values.length !== table.headers.length || values.some((v) => !Number.isFinite(v))) {
      return { error: SaveTexts.invalidSpring };
    }
    data[values[0]!.toFixed(1)] = values.slice(1);
  }
  const pressure = numberOrNaN(form.basePressure);
  const spring = readSpringModelQuietly({
    ...extra,
    // The library is checked on its own by the save, after the user.
    database: [0, 1, 2].includes(form.database) ? form.database : 1,
    brand: form.brand.trim(),
    modelName: form.modelName.trim(),
    modelYear: form.modelYear.trim(),
    shockLength: sizeOf(form.shockLength, 185, 20, 1000),
    shockStroke: sizeOf(form.shockStroke, 55, 0, 150),
    basePressure: form.units === 'psi' ? pressure * UnitFactors.psi_to_bar : pressure,
    volumeSpacers: table.headers.slice(1).map((h) => h.trim()),
    data,
  });
  if (!spring || Object.keys(data).length === 0 || !(pressure >= 0 && pressure <= 1000)) return { error: SaveTexts.invalidSpring };
  return { spring };
}

export type SaveDecision =
  | { kind: 'overwrite'; id: string; author: string; dateCreated: Date }
  | { kind: 'new' };

/** What the second press does: overwrite a match, else the loaded spring of the same library, else a new spring. */
export function decideSave(
  match: SpringListing | null,
  loaded: Pick<SpringModel, 'id' | 'author' | 'dateCreated' | 'database'> | null,
  library: number,
): SaveDecision {
  if (match) return { kind: 'overwrite', id: match.id, author: match.author, dateCreated: match.dateCreated };
  if (loaded && loaded.database === library) {
    return { kind: 'overwrite', id: loaded.id, author: loaded.author, dateCreated: loaded.dateCreated };
  }
  return { kind: 'new' };
}

/** The check failure's toast: offline or a timed-out cloud, else the general one. */
export function checkFailureText(status: string | undefined, message: string | undefined): string {
  const offline = status === 'unavailable' || status === 'offline' || status === 'timeout' || /timed out|offline/i.test(message ?? '');
  return offline ? SaveTexts.offline : SaveTexts.checkFailed;
}

export type SaveStep = 'first' | 'checking' | 'confirm' | 'saving';

export interface SpringSaverDeps<Claims> {
  claims: () => Claims | null;
  findSpring: (
    spring: SpringModel,
    library: number,
    claims: Claims,
  ) => Promise<{ error: boolean; status: number | string; message: string; data: { match: SpringListing | null; duplicates: number } | null }>;
  saveSpring: (spring: SpringModel, claims: Claims, decision: SaveDecision) => Promise<{ error: boolean; data: SpringModel | null }>;
  toast: (text: string, level: 'warn' | 'error') => void;
  /** Called with each change of step or decision. */
  onStep: (step: SaveStep, decision: SaveDecision | null) => void;
}

/**
 * The two presses of the save button. The first looks for a spring of the
 * same identity and settles what the second does; `changed()` (the form, a
 * name or the table changed) returns to the first press and drops a check
 * still under way. Answers the saved spring on success, else null.
 */
export function createSpringSaver<Claims>(deps: SpringSaverDeps<Claims>) {
  let step: SaveStep = 'first';
  let decision: SaveDecision | null = null;
  let generation = 0;
  const go = (next: SaveStep, d: SaveDecision | null = decision) => {
    step = next;
    decision = d;
    deps.onStep(step, decision);
  };

  function changed(): void {
    generation++;
    if (step !== 'saving') go('first', null);
  }

  async function press(form: SpringForm, table: SpringTable, loaded: SpringModel | null): Promise<SpringModel | null> {
    if (step === 'checking' || step === 'saving') return null;
    const built = buildSpring(form, table);
    if ('error' in built) return fail(built.error);
    const claims = deps.claims();
    if (!claims) return fail(SaveTexts.noUser);
    if (![0, 1, 2].includes(form.database)) return fail(SaveTexts.badLibrary);
    if (step === 'first') {
      const asked = generation;
      go('checking');
      const answer = await deps.findSpring(built.spring, form.database, claims);
      if (asked !== generation) return null;
      if (answer.error || !answer.data) {
        go('first', null);
        return fail(checkFailureText(String(answer.status), answer.message));
      }
      if (answer.data.duplicates > 0) deps.toast(olderCopiesText(answer.data.duplicates), 'warn');
      go('confirm', decideSave(answer.data.match, loaded, form.database));
      return null;
    }
    const chosen = decision ?? { kind: 'new' as const };
    go('saving');
    const saved = await deps.saveSpring(built.spring, claims, chosen);
    if (saved.error || !saved.data) {
      go('confirm');
      return fail(SaveTexts.saveFailed);
    }
    go('first', null);
    return saved.data;
  }

  function back(): void {
    if (step === 'confirm') go('first', null);
  }

  function fail(text: string): null {
    deps.toast(text, 'error');
    return null;
  }

  return { press, changed, back, step: () => step };
}
