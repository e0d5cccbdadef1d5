import { createApp } from 'vue';
import { createPinia } from 'pinia';
import KitPreview from './KitPreview.vue';
import { UiKit } from '@/ui/kit';

createApp(KitPreview).use(createPinia()).use(UiKit).mount('#app');
