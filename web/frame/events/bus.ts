// `AppEventBus`: menus, shortcuts and buttons emit named events; each event has
// handlers registered once at start-up. An event carries at most one payload.
export type AppEventHandler = (payload?: unknown) => void;

const handlers = new Map<string, Set<AppEventHandler>>();

export const AppEventBus = {
  /** Adds a handler; answers the function that removes it. */
  on(event: string, handler: AppEventHandler): () => void {
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    // A handler added twice still runs each time it was added.
    const own: AppEventHandler = (payload) => handler(payload);
    set.add(own);
    return () => void set.delete(own);
  },
  /** Calls every handler of the event with the payload, in the order they were added. */
  emit(event: string, payload?: unknown): void {
    for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
  },
};
