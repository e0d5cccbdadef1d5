// The page's assistant access: its authorisation client, the controller's
// state for the settings, and the switch, connected by the page when it
// starts (ID tokens, the app event that toggles access).
import { reactive } from 'vue';
import { apiService } from '@/cloud/rest/restStart';
import { createAgentAuthClient } from './authClient';
import type { AccessState } from './controller';
import { assistantOrigins } from './origins';

let idTokenSource: () => Promise<string | null> = () => Promise.resolve(null);
let toggleSource: () => void = () => {};

/** The page's ID token for the authorisation calls. */
export function setAgentIdTokenSource(source: () => Promise<string | null>): void {
  idTokenSource = source;
}

/** What the Agent Access switch calls (the app event "toggle:agentAccess"). */
export function setAgentAccessToggle(toggle: () => void): void {
  toggleSource = toggle;
}
export const toggleAgentAccess = (): void => toggleSource();

/** The authorisation calls (approval page, grants); `apiService.agent` of the page. */
export const agentAuth = createAgentAuthClient({
  origin: () => assistantOrigins()?.auth ?? null,
  idToken: () => idTokenSource(),
  customToken: () => apiService.auth.agentToken(),
});

/** The running controller's state, as the settings show it. */
export const accessState = reactive<AccessState>({ enabled: false, status: 'off', sessionName: null });
