// Test builds only: what the spring journeys read under window.__kinetrix.spring.
export function exposeSpringForTests(hooks: Record<string, unknown>): void {
  if (!import.meta.env.KINETRIX_TEST_BUILD || typeof window === 'undefined') return;
  const target = window as unknown as { __kinetrix?: Record<string, Record<string, unknown> | undefined> };
  target.__kinetrix = target.__kinetrix ?? {};
  target.__kinetrix.spring = Object.assign(target.__kinetrix.spring ?? {}, hooks);
}
