// The failed-file offer: the latest recording that failed to load and looks
// like a data file. Each file object is examined once.
import { shallowRef } from 'vue';
import type { RunFile } from '../client';
import { isDataFile, type FailedFileReport } from './failedFile';

const current = shallowRef<FailedFileReport | null>(null);
const examined = new WeakSet<object>();

export const failedFileOffer = {
  /** The failure on offer, or null. */
  offer: current,
  /** Looks at a load failure once per file; a data file becomes the offer. */
  async examine(failure: FailedFileReport | null): Promise<void> {
    if (!failure || examined.has(failure.file as RunFile & object)) return;
    examined.add(failure.file);
    if (await isDataFile(failure.file)) current.value = failure;
  },
  dismiss(): void {
    current.value = null;
  },
};
