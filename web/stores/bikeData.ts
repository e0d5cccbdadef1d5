// The page's open-bike store: the bike model's store over the page's own
// storage, logger and solver, with bike colours for the current theme.
import { defineBikeDataStore } from '@/bike/store';
import { optimizePreview } from '@/workspace/optimize/preview';
import { useViewDataStore } from './viewData';

export const useBikeDataStore = defineBikeDataStore({
  theme: () => ({ dark: useViewDataStore().state.isDarkMode, embedded: false }),
  optimizePreview,
});
