// The save prompt of library bikes: a save asks the library whether the bike
// may be written and whether it exists, then offers "Save New" or "Overwrite"
// for a few seconds in a drawer under the bike's tab. Every await checks again
// that the user is still on the same bike in the same state.
import { reactive, readonly, toRaw, watch } from 'vue';
import type { BikeDefinition } from '@/bike/schema';
import type { BikeData } from '@/bike/store';
import {
  OFFLINE_SAVE_MESSAGE,
  isBikeInfoIncomplete,
  isOfflineFailure,
  saveDecision,
  writeScope,
  type ApiResult,
  type Claims,
  type CloudDataService,
  type WritableCheck,
} from '@/cloud';
import { ALPHANUMERIC_ALPHABET, deepCopy, randomId, type ToasterApi } from '@/shared';

export type SavePromptKind = 'create' | 'overwrite' | 'replace';

export const SAVE_PROMPT_QUESTIONS: Record<SavePromptKind, string> = {
  create: 'Save as a new bike?',
  overwrite: 'Overwrite the saved bike?',
  replace: 'Another saved bike has this brand, year, name and version. Overwrite it?',
};
export const SAVE_PROMPT_DISMISS_MS = 5_000;
export const INVALID_BIKE_INFO_MESSAGE = 'Invalid bike parameters. Please ensure all bike info is populated.';
export const SAVE_FAILED_MESSAGE = 'Error saving bike. Please check your connection.';
export const BIKE_SAVED_MESSAGE = 'Bike saved.';
export const READ_ONLY_MESSAGE = 'Bike is set to Read-Only mode. Please turn this off before saving. ';

export function checkedOutMessage(checkedOutBy: string): string {
  return `Bike is currently checked out by ${checkedOutBy}. Please have them or an administrator check the bike in before saving. `;
}

export interface SavePromptState {
  /** The shown prompt: the open bike it is for and what a save would do. */
  prompt: { uid: string; kind: SavePromptKind } | null;
  /** A writability check or a save runs. */
  busy: boolean;
}

type LibraryData = Pick<CloudDataService, 'bikeIsWritable' | 'saveBike'>;

export interface SavePromptDeps {
  bikes: Pick<BikeData, 'state' | 'selectedBike' | 'bikeSavePoint' | 'beginBikeSave' | 'isBikeUnsaved' | 'setInfo'>;
  claims: () => Claims | null | undefined;
  /** The library's documents; null while there is no cloud. */
  data: () => LibraryData | null;
  logger: Pick<ToasterApi, 'toast'>;
  nextRender: () => Promise<void>;
  newId?: () => string;
  isOffline?: (result: ApiResult<unknown>) => boolean;
}

type CheckOutcome = 'shown' | 'refused' | 'dropped';

const NO_CLOUD: ApiResult<never> = {
  error: true,
  status: 'unavailable',
  message: 'The cloud is not available.',
  data: null,
};

function focusedElement(): HTMLElement | null {
  const active = globalThis.document?.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

/** Creates the save prompt; call inside an effect scope (a store's setup). */
export function createSavePrompt(deps: SavePromptDeps) {
  const { bikes, logger } = deps;
  const newId = deps.newId ?? (() => randomId(21, ALPHANUMERIC_ALPHABET));
  const isOffline = deps.isOffline ?? ((result: ApiResult<unknown>) => isOfflineFailure(result));
  const state = reactive<SavePromptState>({ prompt: null, busy: false });
  let pending: { bike: BikeDefinition; exists: boolean } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let returnTo: HTMLElement | null = null;
  let views = 0;

  function dismiss(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    pending = null;
    const shown = state.prompt !== null;
    state.prompt = null;
    const target = returnTo;
    returnTo = null;
    if (shown && target?.isConnected) target.focus();
  }

  const selectedUid = () => bikes.state.selectedUid;
  const unchanged = (uid: string, point: unknown) =>
    views > 0 && selectedUid() === uid && bikes.bikeSavePoint(uid) === point;

  async function check(uid: string): Promise<CheckOutcome> {
    const claims = deps.claims();
    const rec = bikes.selectedBike;
    if (!rec || !claims || selectedUid() !== uid) return 'dropped';
    // A local bike is saved to the private library; a public bike goes
    // there too unless the user may write the public library.
    if (rec.bike.database === 3) {
      bikes.setInfo(1, 'database', uid);
      bikes.setInfo('', 'filePath', uid);
    }
    const scope = writeScope(rec.bike.database, claims);
    if (scope !== rec.bike.database) bikes.setInfo(scope, 'database', uid);
    if (isBikeInfoIncomplete(rec.bike)) {
      logger.toast(INVALID_BIKE_INFO_MESSAGE, 'error');
      return 'refused';
    }

    const point = bikes.bikeSavePoint(uid);
    const { database, brand, modelYear, modelName, version } = rec.bike;
    const data = deps.data();
    const answer = data ? await data.bikeIsWritable({ database, brand, modelYear, modelName, version }, claims) : NO_CLOUD;
    if (!unchanged(uid, point)) return 'dropped';
    if (answer.error || !answer.data) {
      if (isOffline(answer)) logger.toast(OFFLINE_SAVE_MESSAGE, 'error');
      return 'refused';
    }

    const match: WritableCheck | null = answer.data.id ? answer.data : null;
    const decision = saveDecision({ bike: rec.bike, match, claims });
    if (decision.kind === 'refused' && match) {
      if (decision.reason === 'checked-out') {
        bikes.setInfo(1, 'isCheckedOut', uid);
        bikes.setInfo(match.checkedOutBy, 'checkedOutBy', uid);
        bikes.setInfo(match.id, 'id', uid);
        logger.toast(checkedOutMessage(match.checkedOutBy), 'error');
      } else {
        bikes.setInfo(1, 'isReadOnly', uid);
        bikes.setInfo(match.id, 'id', uid);
        logger.toast(READ_ONLY_MESSAGE, 'warn');
      }
      return 'refused';
    }
    const exists = decision.kind === 'overwrite';
    pending = {
      bike: { ...deepCopy(toRaw(rec.bike) as BikeDefinition), id: exists && match ? match.id : '' },
      exists,
    };
    state.prompt = { uid, kind: !match ? 'create' : match.id === rec.bike.id ? 'overwrite' : 'replace' };
    timer = setTimeout(dismiss, SAVE_PROMPT_DISMISS_MS);
    return 'shown';
  }

  /** Checks the selected bike and, when it may be saved, shows the prompt. */
  async function requestSave(given?: HTMLElement | null): Promise<void> {
    if (views === 0 || state.busy) return;
    const uid = selectedUid();
    if (state.prompt) {
      if (state.prompt.uid === uid) return;
      dismiss();
    }
    if (!uid) return;
    const remembered = given ?? focusedElement();
    returnTo = remembered;
    (globalThis.document?.activeElement as HTMLElement | null)?.blur?.();
    state.busy = true;
    let outcome: CheckOutcome;
    try {
      await deps.nextRender();
      outcome = await check(uid);
    } finally {
      state.busy = false;
    }
    if (outcome === 'shown') return;
    returnTo = null;
    if (!remembered?.isConnected) return;
    // A refusal always gives the focus back; a dropped check only when
    // nothing else took it meanwhile.
    if (outcome === 'refused' || focusedElement() === null) remembered.focus();
  }

  /** Saves the bike the prompt is for. */
  async function confirmSave(): Promise<void> {
    const prompt = state.prompt;
    const save = pending;
    dismiss();
    const claims = deps.claims();
    if (!prompt || !save || !claims || state.busy || selectedUid() !== prompt.uid) return;
    const id = save.exists && save.bike.id ? save.bike.id : newId();
    // The open bike takes the id and the save's time before the save point,
    // so that it and the library's copy agree once the save is done.
    const at = new Date();
    bikes.setInfo(id, 'id', prompt.uid);
    bikes.setInfo(at, 'dateUpdated', prompt.uid);
    const done = bikes.beginBikeSave(prompt.uid);
    state.busy = true;
    let result: ApiResult<unknown>;
    try {
      const data = deps.data();
      result = data ? await data.saveBike({ ...save.bike, id, dateUpdated: at }, claims, save.exists, at) : NO_CLOUD;
    } finally {
      state.busy = false;
    }
    if (result.error) {
      logger.toast(SAVE_FAILED_MESSAGE, 'error');
      return;
    }
    done();
    logger.toast(BIKE_SAVED_MESSAGE, 'success');
  }

  /** A prompt view uses this while it is mounted; the answer is called when it unmounts. */
  function viewMounted(): () => void {
    views++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      views--;
      if (views === 0) dismiss();
    };
  }

  // The prompt never outlives a change of the selected bike or of its history.
  watch(selectedUid, () => {
    if (state.prompt) dismiss();
  });
  watch(
    () => {
      const uid = state.prompt?.uid;
      if (!uid) return null;
      void bikes.isBikeUnsaved(uid);
      return { uid, point: bikes.bikeSavePoint(uid) };
    },
    (next, previous) => {
      if (next && previous && next.uid === previous.uid && next.point !== previous.point) dismiss();
    },
  );

  return {
    state: readonly(state) as Readonly<SavePromptState>,
    requestSave,
    confirmSave,
    cancelSave: dismiss,
    viewMounted,
  };
}
