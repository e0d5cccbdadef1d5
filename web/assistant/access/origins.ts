// Where assistant access goes: the relay origin (the app session's socket)
// and the authorisation origin (approval, grants). Both are the back-end the
// page uses unless the build names others; each must be https, or http on a
// loopback host. Until they are known, or when either is unusable, access is
// not configured: no client starts and the settings are not offered.
import { computed, shallowRef } from 'vue';
import { isServiceOrigin, trimTrailingSlashes } from '@/shared';

export interface AssistantOrigins {
  relay: string;
  auth: string;
}

const current = shallowRef<AssistantOrigins | null>(null);

/** Sets both origins; an unusable pair leaves access not configured. */
export function setAssistantOrigins(origins: AssistantOrigins | null): void {
  const ok = origins && isServiceOrigin(origins.relay) && isServiceOrigin(origins.auth);
  current.value = ok ? { relay: trimTrailingSlashes(origins.relay), auth: trimTrailingSlashes(origins.auth) } : null;
}

export function assistantOrigins(): AssistantOrigins | null {
  return current.value;
}

/** Reactive: whether assistant access can be offered. */
export const assistantAccessConfigured = computed(() => current.value !== null);

/** The relay's socket address: the relay origin plus "/relay", https → wss, http → ws. */
export function relayAddress(relayOrigin: string): string {
  return `${relayOrigin.replace(/^https:/, 'wss:').replace(/^http:/, 'ws:')}/relay`;
}
