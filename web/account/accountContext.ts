// What the account, team and file pages, the inbox and the CAD link use: the
// page's cloud documents, its REST calls, the logger, usage events, the save
// dialog, the clipboard and the app events. Components ask
// `useAccountContext()`; the application gets the page's own pieces, and
// component tests provide scripted ones under `ACCOUNT_CONTEXT`.
import { inject, type InjectionKey } from 'vue';
import { Toaster, type ToasterApi } from '@/shared';
import { AppEventBus } from '@/ui/events/bus';
import type { CloudDataService } from '@/cloud/cloudData';
import { apiService, usageAnalytics } from '@/cloud/rest/restStart';
import type { UsageEventName, UsageProps } from '@/cloud/telemetry/usageAnalytics';
import { cloudServices } from '@/cloud/start';

export type AccountData = Pick<
  CloudDataService,
  'uploadImage' | 'pictureUrl' | 'deleteBike' | 'deleteSpring' | 'removeMessage' | 'getSyncRecords' | 'deleteSyncRecord'
>;

export interface AccountApi {
  team: Pick<
    typeof apiService.team,
    'createTeam' | 'updateTeamInfo' | 'deleteTeam' | 'inviteTeamMember' | 'removeTeamMember' | 'updateTeamMember'
  >;
  utility: Pick<typeof apiService.utility, 'messageResponse'>;
  account: Pick<typeof apiService.account, 'bulkExport' | 'bulkImport'>;
  cadsync: Pick<typeof apiService.cadsync, 'getSyncOtp'>;
  share: Pick<typeof apiService.share, 'list' | 'revoke' | 'deleteAll'>;
  user: Pick<typeof apiService.user, 'updateProfile' | 'deleteAccount'>;
}

export interface AccountContext {
  /** The page's cloud documents; null without a cloud. */
  data: () => AccountData | null;
  api: AccountApi;
  logger: Pick<ToasterApi, 'emit' | 'toast'>;
  /** Records a usage event (failures are dropped). */
  record: (event: { name: UsageEventName; props?: UsageProps }) => void;
  /** The save dialog, then the bytes written: the path, or null when cancelled; a refusal rejects. */
  saveBlob: (data: ArrayBuffer, defaultName: string) => Promise<string | null>;
  /** Writes text to the clipboard; rejects when it cannot. */
  copyText: (text: string) => Promise<void>;
  /** Emits an app event (sign-out). */
  emit: (event: string) => void;
}

export const ACCOUNT_CONTEXT: InjectionKey<AccountContext> = Symbol('account-context');

export const pageAccountContext: AccountContext = {
  data: () => cloudServices()?.data ?? null,
  api: apiService,
  logger: Toaster,
  record: (event) => usageAnalytics.record(event),
  saveBlob: async (data, defaultName) => (await import('@/desktop')).saveBlobToDisk(data, defaultName),
  copyText: async (text) => {
    if (!globalThis.navigator?.clipboard) throw new Error('The clipboard is not available');
    await globalThis.navigator.clipboard.writeText(text);
  },
  emit: (event) => AppEventBus.emit(event),
};

export function useAccountContext(): AccountContext {
  return inject(ACCOUNT_CONTEXT, pageAccountContext);
}
