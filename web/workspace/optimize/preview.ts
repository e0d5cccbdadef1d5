// What the open-bike store previews of the optimisation targets: the target
// result's curves, the shock travel they integrate to and the leverage
// target's point indices (the store adds the spring read-outs).
import type { OptimizePreview } from '@/bike/store';
import { useOptimizeSettings } from './store';

export function optimizePreview(): OptimizePreview | null {
  const result = useOptimizeSettings().result;
  if (!result) return null;
  return { curves: result.curves, rangeMax: result.rangeMax.d_shock, targetIdxs: result.targetIdxs.leverage ?? [] };
}
