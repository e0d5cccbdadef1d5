// The ID token's claims as the page reads them, the team permission levels,
// the library scopes and the text of validation issues.
import { z } from 'zod';

export const TeamPermission = { READ: 0, WRITE: 1, ADMIN: 2 } as const;
export type TeamPermission = (typeof TeamPermission)[keyof typeof TeamPermission];
/** How each permission is shown. */
export const TEAM_PERMISSION_LABELS: Record<TeamPermission, string> = { 0: 'Viewer', 1: 'Editor', 2: 'Admin' };

export const teamPermissionSchema = z.union([z.literal(0), z.literal(1), z.literal(2)]);

/** Libraries of bikes, springs and dashboards. */
export const LibraryScope = { PUBLIC: 0, PRIVATE: 1, TEAM: 2, LOCAL: 3 } as const;
export type LibraryScope = (typeof LibraryScope)[keyof typeof LibraryScope];
export const LIBRARY_SCOPE_NAMES = ['public', 'private', 'team', 'local'] as const;

export const userClaimsSchema = z.object({
  sub: z.string().min(1),
  email: z.email(),
  email_verified: z.boolean().optional(),
  name: z.string().optional(),
  picture: z.string().optional(),
  phone_number: z.string().optional(),
  team_id: z.string().optional(),
  team_perm: z.preprocess((v) => (v === '' ? undefined : v), teamPermissionSchema.default(0)),
  app_admin: z.boolean().default(false),
});
export type UserClaims = z.output<typeof userClaimsSchema>;

/** One line per issue: the path joined with dots, ": ", the message and the issue code in parentheses. */
export function issueLines(error: z.ZodError): string {
  return error.issues.map((i) => `${i.path.map(String).join('.')}: ${i.message} (${i.code})`).join('\n');
}
