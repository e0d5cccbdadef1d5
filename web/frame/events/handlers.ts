// The app events' handlers, registered once per page by the application
// factory. The view-state toggles are here; the menus' other handlers and the
// desktop handlers join them as their parts land.
import type { Pinia } from 'pinia';
import { useViewDataStore } from '../stores/viewData';
import { AppEventBus } from './bus';

let registered = false;

export function registerAppEventHandlers(pinia: Pinia): void {
  if (registered) return;
  registered = true;
  const view = useViewDataStore(pinia);
  AppEventBus.on('toggle:settings', () => view.toggle('showSettings'));
}
