// The access controller: runs one relay client while the signed-in user who
// switched access on is on one of the session pages, and none otherwise.
// Its state is shared with the Agent Access settings.
import { reactive, watch, type WatchStopHandle } from 'vue';
import type { ToolCommand, ToolReply } from '../dispatcher';
import { relayAddress, type AssistantOrigins } from './origins';
import {
  AgentRelayClient,
  type ActivityRecord,
  type RelaySocketConstructor,
  type RelayStatus,
} from './relayClient';

export type AccessStatus = RelayStatus | 'off';

export interface AccessState {
  /** A client runs. */
  enabled: boolean;
  status: AccessStatus;
  /** The relay's name for this session, while connected. */
  sessionName: string | null;
}

export interface AccessControllerOptions {
  /** The origins when access is configured (reactive), else null. */
  origins: () => AssistantOrigins | null;
  /** The signed-in user's id (reactive), or null. */
  signedInUid: () => string | null;
  /** The user who switched access on (reactive; the view state's `agentAccessUid`). */
  enabledUid: () => string | null;
  setEnabledUid: (uid: string | null) => void;
  /** Whether the current route is a session page (reactive). */
  onSessionPage: () => boolean;
  getIdToken: () => Promise<string | null>;
  /** Calls back with each new ID token; answers the unsubscribe. */
  onIdToken: (callback: (token: string) => void) => () => void;
  handleCommand: (command: ToolCommand) => Promise<ToolReply>;
  app: 'Desktop' | 'Web';
  system: string;
  WebSocket: RelaySocketConstructor;
  /** Where activity events are heard (the window). */
  events?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
}

const ACTIVITY_EVENTS = ['pointerdown', 'keydown', 'input'] as const;

export function createAccessController(o: AccessControllerOptions) {
  const state = reactive<AccessState>({ enabled: false, status: 'off', sessionName: null });
  const activity: ActivityRecord = { last: Date.now() };
  // The last name the relay gave, offered again to the same user's next client.
  let remembered: { uid: string; sessionName: string } | null = null;
  let running: { client: AgentRelayClient; unsubscribe: () => void } | null = null;

  const activeUser = (): string | null => {
    const uid = o.signedInUid();
    return uid && uid === o.enabledUid() && o.onSessionPage() ? uid : null;
  };

  function stopClient(): void {
    if (!running) return;
    const { client, unsubscribe } = running;
    running = null;
    unsubscribe();
    client.stop();
    state.status = 'off';
    state.sessionName = null;
  }

  function start(uid: string | null, origins: AssistantOrigins | null): void {
    state.enabled = uid !== null;
    stopClient();
    if (!uid || !origins) return;
    const client: AgentRelayClient = new AgentRelayClient({
      url: relayAddress(origins.relay),
      getIdToken: o.getIdToken,
      activity,
      hello: { app: o.app, system: o.system, sessionName: remembered?.uid === uid ? remembered.sessionName : null },
      handleCommand: o.handleCommand,
      onStatus: (status, sessionName) => {
        if (running && running.client !== client) return;
        state.status = status;
        state.sessionName = sessionName;
        if (sessionName) remembered = { uid, sessionName };
      },
      WebSocket: o.WebSocket,
    });
    running = { client, unsubscribe: () => {} };
    running.unsubscribe = o.onIdToken((token) => client.sendToken(token));
  }

  const stopWatch: WatchStopHandle = watch(
    () => [activeUser(), o.origins()] as const,
    ([uid, origins], previous) => {
      if (previous && previous[0] === uid && previous[1] === origins) return;
      start(uid, origins);
    },
    { immediate: true },
  );

  const onActivity = () => {
    if (running) running.client.userActive();
    else activity.last = Date.now();
  };
  for (const name of ACTIVITY_EVENTS) o.events?.addEventListener(name, onActivity, { capture: true, passive: true });

  return {
    state,
    /** Switches access for the signed-in user; with nobody signed in, nothing. */
    toggle(): void {
      const uid = o.signedInUid();
      if (!uid) return;
      o.setEnabledUid(o.enabledUid() === uid ? null : uid);
    },
    /** Ends the controller (tests, page teardown). */
    dispose(): void {
      stopWatch();
      stopClient();
      for (const name of ACTIVITY_EVENTS) o.events?.removeEventListener(name, onActivity, { capture: true });
    },
  };
}
