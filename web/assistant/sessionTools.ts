// The session tools the page answers: which bikes are open, the user's saved
// bikes found by a glob, and bikes opened, created, duplicated and closed as
// the user's tabs. Saved bikes are only read here; the four writers are
// refused in an app session.
import { AgentRefusal, echoText, type LibraryName } from '@/bike/store';
import type { AgentContext } from './context';
import { knownBike, sessionFull } from './context';
import type { ToolHandler } from './dispatcher';
import type { ToolInputs } from './registry';

export const SEARCH_ROW_LIMIT = 25;
export const DEFAULT_SEARCH_LIBRARIES: readonly LibraryName[] = ['private', 'team'];
export const LOAD_FAILED_MESSAGE =
  'The saved bike could not be loaded. It may have been deleted, or the connection may be down.';
export const notInLibraryMessage = (library: LibraryName, id: string) =>
  `The ${library} library has no bike with the id ${echoText(id)}. Call search_saved_bikes for current ids.`;

/**
 * A glob over a whole text: `*` any run of characters (none included), `?`
 * one character, every other character itself. Linear in practice: a
 * mismatch after a star only moves that star's start on by one.
 */
export function globMatches(pattern: string, text: string): boolean {
  const p = Array.from(pattern);
  const t = Array.from(text);
  let pi = 0;
  let ti = 0;
  let star = -1;
  let resume = 0;
  while (ti < t.length) {
    if (pi < p.length && (p[pi] === '?' || (p[pi] !== '*' && p[pi] === t[ti]))) {
      pi++;
      ti++;
    } else if (pi < p.length && p[pi] === '*') {
      star = pi++;
      resume = ti;
    } else if (star >= 0) {
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.length && p[pi] === '*') pi++;
  return pi === p.length;
}

/** The name a saved bike is searched by: brand, model year, model name and version. */
export const searchedName = (e: { brand?: string; modelYear?: string; modelName?: string; version?: string }) =>
  [e.brand, e.modelYear, e.modelName, e.version].map((t) => String(t ?? '')).join(' ').toLowerCase();

export function sessionToolHandlers(ctx: AgentContext): [string, ToolHandler][] {
  /** The handle of an open bike, or the "unknown-bike" refusal. */
  const openHandle = (handle: string) =>
    knownBike(ctx.bikes().list().find((r) => r.handle === handle), handle).handle;

  const handlers = {
    list_bikes: async () => ({ bikes: ctx.bikes().list() }),

    search_saved_bikes: async ({ query, libraries }: ToolInputs['search_saved_bikes']) => {
      const pattern = `*${(query ?? '').toLowerCase()}*`;
      const open = ctx.bikes().list();
      const rows = (libraries ?? DEFAULT_SEARCH_LIBRARIES).flatMap((library) =>
        ctx
          .library()
          .list(library)
          .filter((entry) => globMatches(pattern, searchedName(entry)))
          .map((entry) => ({ library, entry })),
      );
      return {
        bikes: rows.slice(0, SEARCH_ROW_LIMIT).map(({ library, entry }) => {
          const id = echoText(String(entry.id));
          const handles = open.filter((r) => r.saved?.library === library && r.saved.id === id).map((r) => r.handle);
          return {
            library,
            id,
            brand: echoText(String(entry.brand ?? '')),
            modelYear: echoText(String(entry.modelYear ?? '')),
            modelName: echoText(String(entry.modelName ?? '')),
            version: echoText(String(entry.version ?? '')),
            ...(handles.length > 0 ? { open: handles } : {}),
          };
        }),
        matches: rows.length,
      };
    },

    open_bike: async ({ library, id }: ToolInputs['open_bike']) => {
      const found = ctx.library().find({ library, id });
      if (!found) throw new AgentRefusal('not-found', notInLibraryMessage(library, id));
      if (!ctx.bikes().canAdd()) throw sessionFull();
      let bike;
      try {
        bike = await found.load();
      } catch {
        bike = null;
      }
      if (!bike) throw new AgentRefusal('refused', LOAD_FAILED_MESSAGE);
      const handle = ctx.bikes().add(bike);
      if (handle === undefined) throw sessionFull();
      found.opened();
      return { bike: handle };
    },

    create_bike: async () => {
      const handle = ctx.bikes().add();
      if (handle === undefined) throw sessionFull();
      return { bike: handle };
    },

    duplicate_bike: async ({ bike }: ToolInputs['duplicate_bike']) => {
      if (!ctx.bikes().canAdd()) throw sessionFull();
      const handle = knownBike(ctx.bikes().duplicate(bike), bike);
      return { bike: handle };
    },

    close_bike: async ({ bike }: ToolInputs['close_bike']) => {
      knownBike(ctx.bikes().close(bike), bike);
      return {};
    },

    save_bike: async ({ bike }: ToolInputs['save_bike']) => {
      openHandle(bike);
      return ctx.library().save();
    },
    unlock_bike: async ({ bike }: ToolInputs['unlock_bike']) => {
      openHandle(bike);
      return ctx.library().unlock();
    },
    check_out_bike: async ({ bike }: ToolInputs['check_out_bike']) => {
      openHandle(bike);
      return ctx.library().checkOut();
    },
    check_in_bike: async ({ bike }: ToolInputs['check_in_bike']) => {
      openHandle(bike);
      return ctx.library().checkIn();
    },
  };
  return Object.entries(handlers) as [string, ToolHandler][];
}
