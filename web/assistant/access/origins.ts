// Where assistant access goes: the relay origin (the app session's socket)
// and the authorisation origin (approval, grants). Both are the back-end the
// page uses unless the build names others; each must be https, or http on a
// loopback host. Until they are known, or when either is unusable, access is
// not configured: no client starts and the settings are not offered.
import { computed, shallowRef } from 'vue';

export interface AssistantOrigins {
  relay: string;
  auth: string;
}

/** An https origin, or http on localhost, 127.0.0.1 or [::1]; nothing else. */
export function isAccessOrigin(text: string): boolean {
  try {
    const url = new URL(text);
    if (url.origin !== text.replace(/\/+$/, '')) return false;
    return url.protocol === 'https:' || (url.protocol === 'http:' && ['localhost', '127.0.0.1', '[::1]'].includes(url.hostname));
  } catch {
    return false;
  }
}

const current = shallowRef<AssistantOrigins | null>(null);

/** Sets both origins; an unusable pair leaves access not configured. */
export function setAssistantOrigins(origins: AssistantOrigins | null): void {
  const ok = origins && isAccessOrigin(origins.relay) && isAccessOrigin(origins.auth);
  current.value = ok ? { relay: origins.relay.replace(/\/+$/, ''), auth: origins.auth.replace(/\/+$/, '') } : null;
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
