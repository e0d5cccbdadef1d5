// Test builds only: the editor's own view state under window.__kinetrix.editor.
import type { Ref } from 'vue';

export function exposeEditorForTests(members: { leftTab: Ref<number>; paneView: Ref<'plot' | 'bike'> }): void {
  if (!import.meta.env.KINETRIX_TEST_BUILD || typeof window === 'undefined') return;
  const target = window as unknown as { __kinetrix?: Record<string, unknown> };
  target.__kinetrix = Object.assign(target.__kinetrix ?? {}, { editor: members });
}
