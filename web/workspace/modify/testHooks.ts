// Test builds only: what the "Modify" journeys read under
// window.__kinetrix.modify: the selected bike's chips, the selected chip and
// the chip solution.
import { deepCopy } from '@/shared';
import type { BikeDefinition } from '@/bike/schema';

export function exposeModifyForTests(selected: () => Readonly<BikeDefinition> | null): void {
  if (!import.meta.env.KINETRIX_TEST_BUILD || typeof window === 'undefined') return;
  const target = window as unknown as { __kinetrix?: Record<string, unknown> };
  target.__kinetrix = Object.assign(target.__kinetrix ?? {}, {
    modify: {
      chips: () => deepCopy(selected()?.solverInfo.chipConfigs ?? null),
      selectedChip: () => selected()?.solverInfo.selectedChip ?? null,
      solution: () => deepCopy(selected()?.solverInfo.chipSolution ?? null),
    },
  });
}
