// `AppEventBus`: menus, shortcuts and buttons emit named events; each event has
// handlers registered once at start-up. An event carries at most one payload.
export type AppEventHandler = (payload?: unknown) => void;

/**
 * The events of the page. The CAD panel's events (toggle:onshape…, onshape:…)
 * have no handler in the desktop build, so emitting them does nothing.
 */
export type AppEventName =
  | 'toggle:sidebar'
  | 'toggle:darkMode'
  | 'toggle:messages'
  | 'toggle:shortcuts'
  | 'toggle:agentAccessModal'
  | 'toggle:agentAccess'
  | 'toggle:loadPanel'
  | 'toggle:bikeMetrics'
  | 'toggle:settings'
  | 'auth:logout'
  | 'bike:solve'
  | 'app:exit'
  | 'window:minimize'
  | 'window:toggleMaximize'
  | 'zoom:in'
  | 'zoom:out'
  | 'zoom:reset'
  | 'file:open'
  | 'file:save';

/** The payload of file:save; none means {forceSaveAs: false}. */
export interface FileSavePayload {
  /** Always ask for a new file (Save File As). */
  forceSaveAs?: boolean;
  /** The element that gets the focus back once the save has started. */
  returnTo?: HTMLElement | null;
}

const handlers = new Map<string, Set<AppEventHandler>>();

export const AppEventBus = {
  /** Adds a handler; answers the function that removes it. */
  on(event: AppEventName | (string & {}), handler: AppEventHandler): () => void {
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    // A handler added twice still runs each time it was added.
    const own: AppEventHandler = (payload) => handler(payload);
    set.add(own);
    return () => void set.delete(own);
  },
  /** Calls every handler of the event with the payload, in the order they were added. */
  emit(event: AppEventName | (string & {}), payload?: unknown): void {
    for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
  },
};
