// The page's one open-bike store.
import { ViewData } from '@/frame/stores/viewData';
import { createBikeData } from './bikeData';

export const bikeData = createBikeData({ theme: () => ({ dark: ViewData.state.isDarkMode, embedded: false }) });
