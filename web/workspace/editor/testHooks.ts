// Test builds only: what the editor's journeys read under
// window.__kinetrix.editor: the left tab, the single-pane view, and the
// selected bike's points, geometry and flip-chip configurations.
import type { Ref } from 'vue';
import { deepCopy } from '@/shared';
import type { BikeDefinition } from '@/bike/schema';

export interface EditorTestTargets {
  leftTab: Ref<number>;
  paneView: Ref<'plot' | 'bike'>;
  selected: () => Readonly<BikeDefinition> | null;
}

export function exposeEditorForTests({ leftTab, paneView, selected }: EditorTestTargets): void {
  if (!import.meta.env.KINETRIX_TEST_BUILD || typeof window === 'undefined') return;
  const target = window as unknown as { __kinetrix?: Record<string, unknown> };
  target.__kinetrix = Object.assign(target.__kinetrix ?? {}, {
    editor: {
      leftTab,
      paneView,
      points: () => deepCopy(selected()?.points ?? null),
      geometry: () => deepCopy(selected()?.geometry ?? null),
      chips: () => deepCopy(selected()?.solverInfo.chipConfigs ?? null),
    },
  });
}
