import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { loadPivraxModule } from '@/bike/solver/module';

async function start(): Promise<void> {
  let solverReady = true;
  try {
    await loadPivraxModule();
  } catch (error) {
    solverReady = false;
    console.error('The suspension solver could not start:', error);
  }
  createApp(App, { solverReady }).use(createPinia()).mount('#app');
}

void start();
