// The parts one feature shows in another's pages, registered by name when the
// application is made, so that features never import each other: the bike
// plot and canvas (canvas) in the editor and the share preview, the account
// row (account) on the assistant's approval page, the assistant apps
// (assistant) on the account page, the CAD sync dialogs (account) in the
// access panel, and the saved-bike picker (workspace) on the data logger's
// travel page. Those of pages loaded on demand load with their first use.
import { defineAsyncComponent, defineComponent, h, type App, type Plugin } from 'vue';
import { assistantAccessConfigured } from '@/assistant/access/origins';
import { BikeCanvasPlugin, type BikeCanvas, type BikePlot } from '@/canvas/plugin';

const AccountRow = defineAsyncComponent(() => import('@/account/AccountRow.vue'));
const SyncSetup = defineAsyncComponent(() => import('@/account/SyncSetup.vue'));
const AgentApps = defineAsyncComponent(() => import('@/assistant/access/AccountAgentApps.vue'));
/** "Connected AI apps", only where assistant access is configured. */
const AccountAgentApps = defineComponent({
  name: 'AccountAgentApps',
  setup: () => () => (assistantAccessConfigured.value ? h(AgentApps) : null),
});
const SavedBikePicker = defineAsyncComponent(() => import('@/workspace/access/BikePickerPanel.vue'));

export const FeatureParts: Plugin = {
  install(app: App) {
    app.use(BikeCanvasPlugin);
    app.component('AccountRow', AccountRow);
    app.component('SyncSetup', SyncSetup);
    app.component('AccountAgentApps', AccountAgentApps);
    app.component('SavedBikePicker', SavedBikePicker);
  },
};

declare module 'vue' {
  interface GlobalComponents {
    BikePlot: typeof BikePlot;
    BikeCanvas: typeof BikeCanvas;
    AccountRow: typeof AccountRow;
    SyncSetup: typeof SyncSetup;
    AccountAgentApps: typeof AccountAgentApps;
    SavedBikePicker: typeof SavedBikePicker;
  }
}
