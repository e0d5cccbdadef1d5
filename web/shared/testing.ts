// Test helpers of the shared layer.
import { Logger } from './logger';

/** Removes every shown toast. */
export function clearToasts(): void {
  for (const t of [...Logger.toasts]) Logger.burnToast(t.id);
}
