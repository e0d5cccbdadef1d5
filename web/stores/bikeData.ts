// The page's open-bike store: the bike model's store over the page's own
// storage, logger and solver, with bike colours for the current theme.
import { shallowRef } from 'vue';
import { defineBikeDataStore, type OptimizePreview } from '@/bike/store';
import { useViewDataStore } from './viewData';

const previewSource = shallowRef<(() => OptimizePreview | null) | null>(null);

/** Hands in the optimisation targets' preview (the session start does, from the optimisation page). */
export function linkOptimizePreview(source: () => OptimizePreview | null): void {
  previewSource.value = source;
}

export const useBikeDataStore = defineBikeDataStore({
  theme: () => ({ dark: useViewDataStore().state.isDarkMode, embedded: false }),
  optimizePreview: () => previewSource.value?.() ?? null,
});
