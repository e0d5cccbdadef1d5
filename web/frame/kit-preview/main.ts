import { createApp } from 'vue';
import KitPreview from './KitPreview.vue';
import { UiKit } from '../kit';

createApp(KitPreview).use(UiKit).mount('#app');
