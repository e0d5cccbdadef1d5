// The page's binding of the dashboards store to the user store, the view
// state and the cloud services, and the page's loaded channels.
import { defineStore } from 'pinia';
import { cloudServices } from '@/cloud';
import { useUserStore } from '@/stores/user';
import { useViewDataStore } from '@/stores/viewData';
import { dashboardsSetup } from './store/dashboards';

export const useDashboardStore = defineStore('daqDashboards', () =>
  dashboardsSetup({
    user: () => useUserStore(),
    view: () => useViewDataStore(),
    data: () => cloudServices()?.data ?? null,
  }),
);
