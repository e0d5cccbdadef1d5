// Test builds only: `window.__kinetrix` carries hooks for the browser tests.
// Others may have put members there already; they are kept.

export function exposeForTests(members: Record<string, unknown>): void {
  if (!import.meta.env.KINETRIX_TEST_BUILD || typeof window === 'undefined') return;
  const target = window as unknown as { __kinetrix?: Record<string, unknown> };
  const hooks = target.__kinetrix && typeof target.__kinetrix === 'object' ? target.__kinetrix : {};
  // Descriptors, not values: a getter (a live count) stays a getter.
  Object.defineProperties(hooks, Object.getOwnPropertyDescriptors(members));
  target.__kinetrix = hooks;
}
