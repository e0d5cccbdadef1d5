// Test pieces of the account pages: a context whose REST calls and cloud
// documents are mocks that succeed until a test says otherwise.
import { vi } from 'vitest';
import type { ApiResult } from '@/cloud/apiResult';
import type { AccountApi, AccountContext, AccountData } from './accountContext';

const ok = <T>(data: T): ApiResult<T> => ({ error: false, status: 200, message: '', data });
export const refusedResult = (status: number, message = 'refused'): ApiResult<never> => ({ error: true, status, message, data: null });

export function scriptedAccountContext() {
  const done = async () => ok({});
  const api = {
    team: {
      createTeam: vi.fn<AccountApi['team']['createTeam']>(done),
      updateTeamInfo: vi.fn<AccountApi['team']['updateTeamInfo']>(done),
      deleteTeam: vi.fn<AccountApi['team']['deleteTeam']>(done),
      inviteTeamMember: vi.fn<AccountApi['team']['inviteTeamMember']>(done),
      removeTeamMember: vi.fn<AccountApi['team']['removeTeamMember']>(done),
      updateTeamMember: vi.fn<AccountApi['team']['updateTeamMember']>(done),
    },
    utility: { messageResponse: vi.fn<AccountApi['utility']['messageResponse']>(done) },
    account: {
      bulkExport: vi.fn<AccountApi['account']['bulkExport']>(async () => ok(new ArrayBuffer(4))),
      bulkImport: vi.fn<AccountApi['account']['bulkImport']>(async () => ok({ imported: 1, skipped: 0, failed: 0 })),
    },
    cadsync: { getSyncOtp: vi.fn<AccountApi['cadsync']['getSyncOtp']>(async () => ok('ABCD1234')) },
    share: {
      list: vi.fn<AccountApi['share']['list']>(async () => ok({ shares: [], nextCursor: null })),
      revoke: vi.fn<AccountApi['share']['revoke']>(done),
      deleteAll: vi.fn<AccountApi['share']['deleteAll']>(done),
    },
    user: {
      updateProfile: vi.fn<AccountApi['user']['updateProfile']>(done),
      deleteAccount: vi.fn<AccountApi['user']['deleteAccount']>(done),
    },
  } satisfies AccountApi;
  const data = {
    uploadImage: vi.fn<AccountData['uploadImage']>(async () => ok('/storage/o/picture')),
    pictureUrl: vi.fn<AccountData['pictureUrl']>((stored) => (stored.startsWith('/storage/o/') ? `http://127.0.0.1:4000${stored}` : stored)),
    deleteBike: vi.fn<AccountData['deleteBike']>(async () => ok(null)),
    deleteSpring: vi.fn<AccountData['deleteSpring']>(async () => ok(null)),
    removeMessage: vi.fn<AccountData['removeMessage']>(async () => ok(null)),
    getSyncRecords: vi.fn<AccountData['getSyncRecords']>(async () => ok([])),
    deleteSyncRecord: vi.fn<AccountData['deleteSyncRecord']>(async () => ok(null)),
  } satisfies AccountData;
  const logger = { emit: vi.fn<AccountContext['logger']['emit']>(), toast: vi.fn<AccountContext['logger']['toast']>(() => 'toast') };
  const ctx: AccountContext = {
    data: () => data,
    api,
    logger,
    record: vi.fn(),
    saveBlob: vi.fn<AccountContext['saveBlob']>(async (_, name) => `/home/rider/${name}`),
    copyText: vi.fn<AccountContext['copyText']>(async () => undefined),
    emit: vi.fn(),
  };
  /** The toasts shown, as [text, level]. */
  const toasts = () => logger.toast.mock.calls.map(([text, level]) => [text, level]);
  return { ctx, api, data, logger, toasts };
}
