// The page's save prompt for library bikes, over the open bikes, the signed-in
// user's claims and the cloud's library. The editor shows it in a drawer under
// the selected bike's tab (`SavePromptDrawer`, `@/workspace/editor/SavePromptDrawer.vue`).
import { nextTick } from 'vue';
import { defineStore } from 'pinia';
import { cloudServices } from '@/cloud';
import { Toaster } from '@/shared';
import { createSavePrompt } from '@/stores/savePromptFlow';
import { useBikeDataStore } from './bikeData';
import { useUserStore } from './user';

export const useSavePromptStore = defineStore('savePrompt', () => {
  const bikes = useBikeDataStore();
  const user = useUserStore();
  return createSavePrompt({
    bikes,
    claims: () => user.state.claims,
    data: () => cloudServices()?.data ?? null,
    logger: Toaster,
    nextRender: () => nextTick(),
  });
});
