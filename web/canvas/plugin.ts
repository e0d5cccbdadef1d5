// The canvas plug-in: registers the canvas components with the application.
import type { App } from 'vue';
import BikeCanvas from './components/BikeCanvas.vue';
import BikePlot from './components/BikePlot.vue';

export function installBikeCanvas(app: App): void {
  app.component('BikePlot', BikePlot);
  app.component('BikeCanvas', BikeCanvas);
}

export const BikeCanvasPlugin = { install: installBikeCanvas };

export { BikeCanvas, BikePlot };
