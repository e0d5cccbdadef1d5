// The Agent Access switch: toggles access and, when it was on, revokes every
// grant, so that switching off disconnects the user's AI apps too.
import type { AgentAuthClient } from './authClient';
import { DISCONNECT_FAILED } from './texts';

/** Switches access; answers the sentence to show when the revocations failed, else null. */
export async function switchAgentAccess(o: {
  wasOn: boolean;
  toggle: () => void;
  auth: Pick<AgentAuthClient, 'listGrants' | 'revokeGrant'>;
}): Promise<string | null> {
  o.toggle();
  if (!o.wasOn) return null;
  const listed = await o.auth.listGrants();
  if (listed.error || !listed.data) return DISCONNECT_FAILED + listed.message;
  const results = await Promise.all(listed.data.grants.map((g) => o.auth.revokeGrant(g.id)));
  const failed = results.find((r) => r.error);
  return failed ? DISCONNECT_FAILED + failed.message : null;
}
