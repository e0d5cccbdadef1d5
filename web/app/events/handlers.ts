// The app events' handlers, registered once per page by the application
// factory: first the general ones; then, in the desktop page, the desktop
// handlers (loaded on their own, since they bring the shell's window and file
// helpers) and the start-up update check.
import { reactive, readonly } from 'vue';
import type { Pinia } from 'pinia';
import { Toaster, errorMessage } from '@/shared';
import { useBikeDataStore } from '@/stores/bikeData';
import { useUserStore } from '@/stores/user';
import { useViewDataStore, type SidebarKey } from '@/stores/viewData';
import { AppEventBus } from '@/ui/events/bus';

/** What the handlers need from outside the page's stores. */
export interface HandlerOptions {
  /** Registers the desktop handlers and the update check; false in the web build. */
  desktop: boolean;
  /** Loads the desktop handlers' module. */
  loadDesktop?: () => Promise<DesktopModule>;
  /** Signs the user out (the page reloads afterwards). */
  signOut?: () => Promise<void>;
  reload?: () => void;
  /** Whether the update check runs (not where the shell is absent). */
  checkForUpdates?: boolean;
}

export interface DesktopModule {
  registerDesktopHandlers(pinia: Pinia): void;
  startUpdatePrompt(): Promise<unknown>;
}

/** Switches assistant access for the signed-in user: on for them, or off. */
export type AssistantAccessToggle = () => void;

let registered: Promise<void> | null = null;
let assistantToggle: AssistantAccessToggle | null = null;

/** The assistant access controller takes over toggle:agentAccess when it starts. */
export function setAssistantAccessToggle(toggle: AssistantAccessToggle | null): void {
  assistantToggle = toggle;
}

/** How a sign-out with unsaved bikes goes on: not at all, keeping them for the next sign-in, or without them. */
export type LogoutChoice = 'cancel' | 'keep' | 'discard';

const logoutState = reactive<{ unsaved: number }>({ unsaved: 0 });
/** The sign-out question: shown while `unsaved` is above 0. */
export const logoutPrompt = readonly(logoutState);
let answerLogout: ((choice: LogoutChoice) => void) | null = null;

/** The user's answer to the sign-out question. */
export function answerLogoutPrompt(choice: LogoutChoice): void {
  const answer = answerLogout;
  answerLogout = null;
  logoutState.unsaved = 0;
  answer?.(choice);
}

const isSidebar = (value: unknown): value is SidebarKey => value === 'leftSidebar' || value === 'rightSidebar';

function registerGeneralHandlers(pinia: Pinia, options: HandlerOptions): void {
  const view = useViewDataStore(pinia);
  const bikes = useBikeDataStore(pinia);
  // The user store is asked for when an event needs it: created here, before
  // the session links it to the cloud, it would never hear the auth state.
  const user = () => useUserStore(pinia);

  AppEventBus.on('toggle:sidebar', (which) => {
    if (isSidebar(which)) view.toggleSidebar(which);
  });
  AppEventBus.on('toggle:darkMode', () => view.toggleDarkMode());
  AppEventBus.on('toggle:messages', () => view.toggle('showMessagesModal'));
  AppEventBus.on('toggle:shortcuts', () => view.toggle('showShortcutsModal'));
  AppEventBus.on('toggle:agentAccessModal', () => view.toggle('showAgentAccessModal'));
  AppEventBus.on('toggle:agentAccess', () => {
    if (assistantToggle) return assistantToggle();
    const uid = user().state.claims?.sub;
    if (uid) view.setItem(view.state.agentAccessUid === uid ? null : uid, 'agentAccessUid');
  });
  AppEventBus.on('toggle:loadPanel', () => view.toggle('showLoadPanel'));
  // The metrics panel's state is kept in the user's plot settings; the view flag follows it.
  AppEventBus.on('toggle:bikeMetrics', () => {
    const u = user();
    const open = !u.plotSettings.metricsOpen;
    u.setPlotSetting(open, 'metricsOpen');
    view.setItem(open, 'showBikeMetrics');
  });
  AppEventBus.on('toggle:settings', () => view.toggle('showSettings'));
  const signOutNow = () => {
    const signOut = options.signOut ?? (() => Promise.resolve());
    // The open bikes are written now: they wait in browser storage for this user's next sign-in.
    bikes.flushPersist();
    void signOut()
      .catch((error: unknown) =>
        Toaster.emit('Sign-out failed', 'error', { feature: 'Auth', additionalData: { error: errorMessage(error) } }),
      )
      .then(() => (options.reload ?? (() => globalThis.location?.reload()))());
  };
  // A sign-out with unsaved bikes asks first; until the answer nothing changes.
  AppEventBus.on('auth:logout', () => {
    if (logoutState.unsaved > 0) return;
    const unsaved = bikes.openBikes.filter((r) => bikes.isBikeUnsaved(r.display.uid)).length;
    if (unsaved === 0) return signOutNow();
    logoutState.unsaved = unsaved;
    answerLogout = (choice) => {
      if (choice === 'cancel') return;
      if (choice === 'discard') {
        bikes.resetState();
      }
      signOutNow();
    };
  });
  AppEventBus.on('bike:solve', () => void bikes.triggerBikeSolve());
}

async function registerDesktop(pinia: Pinia, options: HandlerOptions): Promise<void> {
  let desktop: DesktopModule;
  try {
    desktop = await (options.loadDesktop ?? (() => import('../actions/desktopHandlers')))();
    desktop.registerDesktopHandlers(pinia);
  } catch (error) {
    // The general handlers keep working.
    Toaster.emit('Desktop handlers failed to register', 'error', {
      feature: 'Desktop',
      additionalData: { error: errorMessage(error) },
    });
    return;
  }
  if (options.checkForUpdates ?? true) await desktop.startUpdatePrompt();
}

/**
 * Registers the handlers once per page; a second call adds nothing. Answers
 * when the desktop handlers (and the update prompt) are done.
 */
export function registerAppEventHandlers(pinia: Pinia, options: HandlerOptions): Promise<void> {
  if (registered) return registered;
  registerGeneralHandlers(pinia, options);
  registered = options.desktop ? registerDesktop(pinia, options) : Promise.resolve();
  return registered;
}
