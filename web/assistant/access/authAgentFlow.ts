// The approval page's logic: the pending request's state, its two buttons'
// loaders and the generation counter that drops answers of older fetches
// and presses. The page ("/auth/agent") draws it.
import { reactive } from 'vue';
import { LoaderState } from '@/ui/kit';
import type { ApiResult } from '@/cloud/apiResult';
import { agentErrorCode, type AgentAuthClient, type PendingAuthorization } from './authClient';
import { isHttpsOrLoopback } from '@/shared';

export type AuthAgentPhase = 'invalid' | 'loading' | 'ready' | 'expired' | 'error';

export interface AuthAgentState {
  phase: AuthAgentPhase;
  request: PendingAuthorization | null;
  message: string;
}

/** Where an approval may send the browser: https, or http on a loopback host. */
export function isAllowedRedirect(url: string): boolean {
  try {
    return isHttpsOrLoopback(new URL(url));
  } catch {
    return false;
  }
}

export interface AuthAgentFlowOptions {
  request: string | null;
  configured: boolean;
  /** The page is not the top window (shown inside a frame). */
  framed: boolean;
  auth: Pick<AgentAuthClient, 'getAuthorization' | 'approveAuthorization' | 'denyAuthorization'>;
  navigate: (url: string) => void;
}

export function createAuthAgentFlow(o: AuthAgentFlowOptions) {
  const invalid = !o.configured || !o.request || o.framed;
  const state = reactive<AuthAgentState>({ phase: invalid ? 'invalid' : 'loading', request: null, message: '' });
  const approveLoader = new LoaderState();
  const cancelLoader = new LoaderState();
  let generation = 0;

  function next(): number {
    approveLoader.stopLoading();
    cancelLoader.stopLoading();
    return ++generation;
  }

  function failed(result: ApiResult<unknown>): void {
    const code = agentErrorCode(result);
    if (code === 'expired') {
      state.phase = 'expired';
    } else {
      state.phase = 'error';
      state.message = result.message;
    }
  }

  async function fetchRequest(): Promise<void> {
    if (invalid || !o.request) return;
    const mine = next();
    state.phase = 'loading';
    const result = await o.auth.getAuthorization(o.request);
    if (mine !== generation) return;
    if (result.error || !result.data) return failed(result);
    state.request = result.data;
    state.phase = 'ready';
  }

  async function decide(approve: boolean): Promise<void> {
    if (invalid || !o.request || state.phase !== 'ready') return;
    if (approveLoader.isLoading || cancelLoader.isLoading) return;
    const mine = next();
    (approve ? approveLoader : cancelLoader).startLoading();
    const result = approve ? await o.auth.approveAuthorization(o.request) : await o.auth.denyAuthorization(o.request);
    if (mine !== generation) return;
    if (result.error || !result.data) {
      approveLoader.stopLoading();
      cancelLoader.stopLoading();
      return failed(result);
    }
    if (!isAllowedRedirect(result.data.redirectTo)) {
      approveLoader.stopLoading();
      cancelLoader.stopLoading();
      state.phase = 'error';
      state.message = 'Agent access sent an unexpected response. Please try again.';
      return;
    }
    o.navigate(result.data.redirectTo);
  }

  return {
    state,
    approveLoader,
    cancelLoader,
    fetch: fetchRequest,
    approve: () => decide(true),
    cancel: () => decide(false),
    /** Another account is being signed in from the page's account row. */
    switching(): void {
      next();
      approveLoader.startLoading();
    },
    switchFailed(): void {
      approveLoader.stopLoading();
    },
    /** The browser restored the page from its page cache. */
    restored(): void {
      next();
    },
  };
}
