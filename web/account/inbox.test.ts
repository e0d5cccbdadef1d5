// Working inbox messages: a sent bike opens unsaved in the private library
// (or stays while too many bikes are open), an invitation goes through its
// reply route, anything else is refused; declining removes the message
// whatever the answer.
import { describe, expect, it, vi } from 'vitest';
import { createDefaultBike, type BikeDefinition } from '@/bike/schema';
import type { InboxMessage } from '@/cloud/documents/account';
import { scriptedAccountContext, refusedResult } from './accountTesting';
import {
  DECLINE_FAILED,
  INVALID_SENT_BIKE,
  MESSAGE_NOT_ACCEPTED,
  REMOVE_FAILED,
  SENT_BIKE_PREFIX,
  TOO_MANY_BIKES_OPEN,
  acceptMessage,
  declineMessage,
  type InboxContext,
} from './inbox';

function inbox(open = 0, limit = 18) {
  const t = scriptedAccountContext();
  const opened: BikeDefinition[] = [];
  const bikes = {
    canPutBike: () => open + opened.length < limit,
    adoptBike: vi.fn(({ bike }: { bike: BikeDefinition }) => {
      if (open + opened.length >= limit) return false;
      opened.push(bike);
      return true;
    }),
  };
  const removed: string[] = [];
  const removeMessage = vi.fn(async (id: string) => {
    removed.push(id);
    return { error: false };
  });
  const ctx: InboxContext = { api: t.ctx.api, logger: t.ctx.logger, bikes, removeMessage };
  return { ...t, ctx, opened, removed, removeMessage, bikes };
}

const sentBike = (fields: Partial<BikeDefinition> = {}): InboxMessage => ({
  id: 'm1',
  msg: 'Sam sent you the bike 2025 Kx Trail.',
  type: 'send_bike',
  accept_data: JSON.parse(JSON.stringify({ ...createDefaultBike(), brand: 'Kx', modelName: 'Trail', database: 2, ...fields })),
});

const invite = (fields: Partial<InboxMessage> = {}): InboxMessage => ({
  id: 'm2',
  msg: 'Ana invited you to join the team "Riders".',
  type: 'team_invite',
  acceptURL: 'team/member/accept',
  declineURL: 'team/member/decline',
  accept_data: { teamId: 'team1' },
  ...fields,
});

describe('accepting a sent bike', () => {
  it('opens it unsaved in the private library with the sent-bike mark, then removes the message', async () => {
    const t = inbox(3);
    expect(await acceptMessage(t.ctx, sentBike())).toBe('removed');
    expect(t.opened).toHaveLength(1);
    expect(t.opened[0]).toMatchObject({ database: 1, brand: 'Kx', modelName: `${SENT_BIKE_PREFIX}Trail` });
    expect(SENT_BIKE_PREFIX).toBe('\u{1F583} ');
    expect(t.removed).toEqual(['m1']);
    expect(t.toasts()).toEqual([]);
  });

  it('with 18 bikes open it opens nothing and the message stays', async () => {
    const t = inbox(18);
    expect(await acceptMessage(t.ctx, sentBike())).toBe('kept');
    expect(t.opened).toEqual([]);
    expect(t.removed).toEqual([]);
    expect(t.toasts()).toEqual([[TOO_MANY_BIKES_OPEN, 'warn']]);
  });

  it.each([
    ['a bike whose model year is not a year', { ...createDefaultBike(), modelYear: 'nineteen' }],
    ['a bike with a broken point list', { ...createDefaultBike(), points: [[1, 2]] }],
    ['text that did not parse (read as an empty object)', {}],
    ['nothing at all', undefined],
  ])('%s: "Invalid bike object sent." and the message goes', async (_, data) => {
    const t = inbox();
    expect(await acceptMessage(t.ctx, { ...sentBike(), accept_data: data as never })).toBe('removed');
    expect(t.opened).toEqual([]);
    expect(t.toasts()).toEqual([[INVALID_SENT_BIKE, 'error']]);
  });

  it('a message that cannot be removed says so and stays', async () => {
    const t = inbox();
    t.removeMessage.mockResolvedValueOnce({ error: true });
    expect(await acceptMessage(t.ctx, sentBike())).toBe('kept');
    expect(t.toasts()).toEqual([[REMOVE_FAILED, 'error']]);
  });
});

describe('accepting an invitation and other messages', () => {
  it('an invitation answers through its accept route with its data, then goes', async () => {
    const t = inbox();
    expect(await acceptMessage(t.ctx, invite())).toBe('removed');
    expect(t.api.utility.messageResponse).toHaveBeenCalledWith('team/member/accept', { teamId: 'team1' });
    expect(t.removed).toEqual(['m2']);
  });

  it('a failed answer keeps the message (the REST client has shown why)', async () => {
    const t = inbox();
    t.api.utility.messageResponse.mockResolvedValueOnce(refusedResult(404, 'There is no open invitation.'));
    expect(await acceptMessage(t.ctx, invite())).toBe('kept');
    expect(t.removed).toEqual([]);
    expect(t.toasts()).toEqual([]);
  });

  it.each([
    ['an invitation without an accept path', invite({ acceptURL: undefined }), false],
    ['an invitation whose path is refused by the client', invite({ acceptURL: '../identity/sign-out' }), true],
    ['a message of another type', { ...invite(), type: 'announcement' } as unknown as InboxMessage, false],
  ])('%s is refused and removed', async (_, message, asked) => {
    const t = inbox();
    t.api.utility.messageResponse.mockResolvedValueOnce(refusedResult(400, MESSAGE_NOT_ACCEPTED));
    expect(await acceptMessage(t.ctx, message)).toBe('removed');
    expect(t.api.utility.messageResponse).toHaveBeenCalledTimes(asked ? 1 : 0);
    expect(t.toasts()).toEqual([[MESSAGE_NOT_ACCEPTED, 'error']]);
    expect(t.removed).toEqual(['m2']);
  });
});

describe('declining', () => {
  it.each([
    ['an answered decline', invite(), null, []],
    ['a refused decline says so', invite(), refusedResult(404), [[DECLINE_FAILED, 'error']]],
    ['a 500 has been shown by the client already', invite(), refusedResult(500), []],
    ['a sent bike has no decline path', sentBike(), null, []],
  ])('%s; the message goes in every case', async (_, message, answer, toasts) => {
    const t = inbox();
    if (answer) t.api.utility.messageResponse.mockResolvedValueOnce(answer);
    expect(await declineMessage(t.ctx, message)).toBe('removed');
    expect(t.api.utility.messageResponse.mock.calls).toEqual(message.declineURL ? [['team/member/decline']] : []);
    expect(t.toasts()).toEqual(toasts);
    expect(t.removed).toEqual([message.id]);
  });
});
