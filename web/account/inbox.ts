// Working an inbox message: accepting a sent bike or a team invitation,
// declining, and removing the message afterwards.
import { readStoredBike } from '@/bike/stored';
import type { BikeDefinition } from '@/bike/schema';
import type { InboxMessage } from '@/cloud/documents/account';
import { MESSAGE_NOT_ACCEPTED } from '@/cloud/rest/apiService';
import type { AccountContext } from './accountContext';

export const TOO_MANY_BIKES_OPEN = 'Too many bikes are currently open. Please close some and try again.';
export const INVALID_SENT_BIKE = 'Invalid bike object sent.';
export const DECLINE_FAILED = 'Could not decline the message. Please try again or contact support.';
export const REMOVE_FAILED = 'Could not remove the message from the database. Please try again.';
export { MESSAGE_NOT_ACCEPTED };
/** Marks a bike that another user sent, in front of its model name. */
export const SENT_BIKE_PREFIX = `${String.fromCodePoint(0x1f583)} `;

/** What the inbox needs of the open bikes. */
export interface InboxBikes {
  canPutBike(): boolean;
  adoptBike(carried: { bike: BikeDefinition }): boolean;
}

export interface InboxContext extends Pick<AccountContext, 'api' | 'logger'> {
  bikes: InboxBikes;
  /** Deletes the message document. */
  removeMessage(id: string): Promise<{ error: boolean }>;
}

/** What became of the message: gone from the inbox, or kept. */
export type MessageOutcome = 'removed' | 'kept';

async function remove(ctx: InboxContext, message: InboxMessage): Promise<MessageOutcome> {
  const result = await ctx.removeMessage(message.id);
  if (result.error) {
    ctx.logger.toast(REMOVE_FAILED, 'error');
    return 'kept';
  }
  return 'removed';
}

async function refuse(ctx: InboxContext, message: InboxMessage): Promise<MessageOutcome> {
  ctx.logger.toast(MESSAGE_NOT_ACCEPTED, 'error');
  return remove(ctx, message);
}

/** Opens a sent bike unsaved in the private library; the message stays while no bike can open. */
async function acceptBike(ctx: InboxContext, message: InboxMessage): Promise<MessageOutcome> {
  if (!ctx.bikes.canPutBike()) {
    ctx.logger.toast(TOO_MANY_BIKES_OPEN, 'warn');
    return 'kept';
  }
  // Accept data that did not parse reads as an empty object: no bike either.
  const data = message.accept_data;
  const bike = data && Object.keys(data).length > 0 ? readStoredBike(data, false) : null;
  if (!bike) {
    ctx.logger.toast(INVALID_SENT_BIKE, 'error');
    return remove(ctx, message);
  }
  const opened = ctx.bikes.adoptBike({ bike: { ...bike, database: 1, modelName: SENT_BIKE_PREFIX + bike.modelName } });
  if (!opened) {
    ctx.logger.toast(TOO_MANY_BIKES_OPEN, 'warn');
    return 'kept';
  }
  return remove(ctx, message);
}

export async function acceptMessage(ctx: InboxContext, message: InboxMessage): Promise<MessageOutcome> {
  if (message.type === 'send_bike') return acceptBike(ctx, message);
  if (message.type === 'team_invite' && message.acceptURL) {
    const result = await ctx.api.utility.messageResponse(message.acceptURL, message.accept_data ?? {});
    if (result.error && result.message === MESSAGE_NOT_ACCEPTED) return refuse(ctx, message);
    return result.error ? 'kept' : remove(ctx, message);
  }
  return refuse(ctx, message);
}

/** Declines through the message's decline path when it has one; the message goes in every case. */
export async function declineMessage(ctx: InboxContext, message: InboxMessage): Promise<MessageOutcome> {
  if (message.declineURL) {
    const result = await ctx.api.utility.messageResponse(message.declineURL);
    if (result.error && result.status !== 500) ctx.logger.toast(DECLINE_FAILED, 'error');
  }
  return remove(ctx, message);
}
