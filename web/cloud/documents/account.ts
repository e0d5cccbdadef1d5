// The account side's documents: the user document, the team document and
// its members, inbox messages and CAD sync records.
import { z } from 'zod';
import { ALPHANUMERIC_ALPHABET, flagField, isRecord, randomId } from '@/shared';
import { teamPermissionSchema } from './claims';
import { daqSettingsSchema } from '@/settings/daqSettings';
import { userSettingsSchema } from '@/settings/userSettings';

/** user-data/{uid}: read with defaults, never written whole by the page. */
export const userDocumentSchema = z.object({
  email: z.email(),
  phoneNumber: z
    .string()
    .nullish()
    .transform((v) => (v === null ? '' : v)),
  block_ext: flagField.default(0),
  x_settings: userSettingsSchema.prefault({}),
  team_id: z.string().default(''),
  team_perm: teamPermissionSchema.default(0),
  team_owner: z.string().default(''),
  alerts: z.record(z.string(), z.boolean()).default({}),
  dashboardOrder: z.array(z.unknown().transform((v) => String(v))).default([]),
  activeDashboard: z
    .object({ public: z.string().default(''), private: z.string().default(''), team: z.string().default('') })
    .prefault({}),
  daqSettings: daqSettingsSchema.prefault({}),
});
export type UserDocument = z.output<typeof userDocumentSchema>;

/** team-data/{teamId}. */
export const teamDocumentSchema = z.object({
  team_owner: z.email(),
  name: z.string().default('Default Team'),
  imageUrl: z.string().default(''),
});
export type TeamDocument = z.output<typeof teamDocumentSchema>;

/** team-data/{teamId}/team-members/{uid}, with the document id as `id`. */
export const teamMemberSchema = z.object({
  id: z.string(),
  uid: z.string(),
  email: z.email(),
  display_name: z.string(),
  picture: z.string().default(''),
  permissions: teamPermissionSchema,
  pending: z.boolean(),
});
export type TeamMember = z.output<typeof teamMemberSchema>;

/** JSON text read as an object; text that does not parse (or is not an object) reads as {}. */
const jsonObjectText = z.string().transform((text): Record<string, unknown> => {
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : {};
  } catch {
    return {};
  }
});

/** user-data/{uid}/messages/{id}. */
export const inboxMessageSchema = z.object({
  id: z.string().default(() => randomId(20, ALPHANUMERIC_ALPHABET)),
  msg: z.string(),
  type: z.enum(['team_invite', 'send_bike']),
  acceptURL: z.string().optional(),
  declineURL: z.string().optional(),
  accept_data: jsonObjectText.optional(),
  decline_data: jsonObjectText.optional(),
});
export type InboxMessage = z.output<typeof inboxMessageSchema>;

export const SYNC_CLIENTS = ['solidworks', 'fusion'] as const;
export type SyncClient = (typeof SYNC_CLIENTS)[number];

/** sync-data/{client}/records/{id}, with the client added by the reader. */
export const syncRecordSchema = z.object({
  id: z.string().min(5),
  user: z.email(),
  bikeName: z.string(),
  lastIp: z.string(),
  bikeDocPath: z.string(),
  prevBikeRef: z.string(),
  lastAccessed: z.number().int().min(0),
  expires: z.number().int().min(0),
  client: z.enum(SYNC_CLIENTS),
});
export type SyncRecord = z.output<typeof syncRecordSchema>;
