// What the page's tool handlers are built on. Every member is a function, so
// a handler reads the store, the user's libraries, targets and settings as
// they are when the call arrives.
import {
  AgentRefusal,
  echoText,
  refused,
  type AgentBridge,
  type LibraryName,
  type ListRow,
} from '@/bike/store';
import type { BikeDefinition } from '@/bike/schema';
import type { CurveBasis } from '@/bike/spring';
import { solverFacade, solverReport, type SolverFacade, type SolverReport } from '@/bike/solver';
import type { OptimisationTarget } from './schemas';

export const SESSION_FULL_MESSAGE =
  'The session holds as many bikes as it can. In an app session, ask the user which bike to close first; a headless session holds at most 6 bikes, so close one with close_bike or create another with create_headless_session.';
export const APP_SESSION_SAVE_MESSAGE =
  'In an app session the user saves in the Kinetrix app, with Ctrl+S (Cmd+S on a Mac). Ask them to save the bike there; save_bike saves from a headless session.';
export const APP_SESSION_LOCK_MESSAGE =
  "In an app session the user changes a saved bike's lock and check-out on the bike's Access tab in the Kinetrix app. Ask them to make the change there.";

export const unknownBikeMessage = (handle: string) =>
  `No open bike has the handle ${echoText(handle)}. Call list_bikes for the current handles.`;

/** The answer of a bridge call, or the "unknown-bike" refusal when the handle names no open bike. */
export function knownBike<T>(answer: T | undefined, handle: string): T {
  if (answer === undefined) throw new AgentRefusal('unknown-bike', unknownBikeMessage(handle));
  return answer;
}

export const sessionFull = () => new AgentRefusal('session-full', SESSION_FULL_MESSAGE);

/** One bike of a saved-bike library's listing, as the user store keeps it. */
export interface SavedBikeEntry {
  id: string;
  brand?: string;
  modelYear?: string;
  modelName?: string;
  version?: string;
}

export interface FoundSavedBike {
  entry: SavedBikeEntry;
  /** Reads the saved bike through the cloud as the signed-in user; null when it cannot be read. */
  load(): Promise<BikeDefinition | null>;
  /** Nothing to do in an app session. */
  opened(): void;
}

/** The saved-bike libraries as an app session sees them: read only, saving and locks stay with the user. */
export interface SavedBikeLibrary {
  list(library: LibraryName): readonly SavedBikeEntry[];
  find(where: { library: LibraryName; id: string }): FoundSavedBike | undefined;
  save(): never;
  unlock(): never;
  checkOut(): never;
  checkIn(): never;
}

export interface AgentContext {
  /** The open-bike store's bridge; its list rows name a saved bike only while a library lists it. */
  bikes(): AgentBridge;
  library(): SavedBikeLibrary;
  /** The control points of one of the user's optimisation targets, copied. */
  targetPoints(target: OptimisationTarget): [number, number][];
  basis(): CurveBasis;
  /** The session name the relay gave; a call without one is a fault. */
  session(): string;
  solver(): { facade: SolverFacade; report: SolverReport };
}

/** Where the context reads from; parts whose owners are not connected read as empty. */
export interface AgentContextSources {
  bridge: () => AgentBridge;
  /** The live listing of one library of the signed-in user, in its order. */
  savedListing?: (library: LibraryName) => readonly SavedBikeEntry[];
  loadSavedBike?: (library: LibraryName, id: string) => Promise<BikeDefinition | null>;
  targetPoints?: (target: OptimisationTarget) => readonly (readonly [number, number])[];
  /** The Static Mode plot setting in force (the shared viewer's while it is open). */
  staticMode?: () => boolean;
  sessionName?: () => string | null;
}

export function createAgentContext(sources: AgentContextSources): AgentContext {
  const listing = (library: LibraryName) => sources.savedListing?.(library) ?? [];
  const listed = (library: LibraryName, id: string) => listing(library).some((e) => echoText(e.id) === id);

  /** A row names its saved bike while its own library lists the id, else the public library if that does. */
  function withListedSave(row: ListRow): ListRow {
    const saved = row.saved;
    if (!saved) return row;
    const { saved: _dropped, ...rest } = row;
    if (listed(saved.library, saved.id)) return row;
    if (listed('public', saved.id)) return { ...rest, saved: { library: 'public', id: saved.id } };
    return rest;
  }

  const library: SavedBikeLibrary = {
    list: (name) => listing(name),
    find({ library: name, id }) {
      const entry = listing(name).find((e) => e.id === id);
      if (!entry) return undefined;
      return {
        entry,
        load: async () => (await sources.loadSavedBike?.(name, id)) ?? null,
        opened() {},
      };
    },
    save() {
      throw refused(APP_SESSION_SAVE_MESSAGE);
    },
    unlock() {
      throw refused(APP_SESSION_LOCK_MESSAGE);
    },
    checkOut() {
      throw refused(APP_SESSION_LOCK_MESSAGE);
    },
    checkIn() {
      throw refused(APP_SESSION_LOCK_MESSAGE);
    },
  };

  return {
    bikes() {
      const bridge = sources.bridge();
      return { ...bridge, list: () => bridge.list().map(withListedSave) };
    },
    library: () => library,
    targetPoints: (target) => (sources.targetPoints?.(target) ?? []).map(([x, y]) => [x, y]),
    basis: () => (sources.staticMode?.() ? 'static' : 'ground'),
    session() {
      const name = sources.sessionName?.();
      if (!name) throw new Error('A tool call arrived before the relay named the session');
      return name;
    },
    solver: () => ({ facade: solverFacade, report: solverReport }),
  };
}
