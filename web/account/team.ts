// The team page's rules: who owns and who administers the team, the order of
// the members, the invite address, the deletion's confirmation and the team
// picture's change.
import { z } from 'zod';
import { MAX_PICTURE_BYTES } from '@/cloud/adapters/pictures';
import type { TeamDocument, TeamMember } from '@/cloud/documents/account';
import { TEAM_PERMISSION_LABELS, TeamPermission, type UserClaims } from '@/cloud/documents/claims';
import type { AccountContext } from './accountContext';

export const DELETE_TEAM_CONFIRMATION = 'delete-team';
export const INVALID_CONFIRMATION = 'Invalid confirmation text';
export const IMAGE_TOO_LARGE = 'Image must be less than 5MB';
export const IMAGE_UPLOAD_FAILED = 'Issues uploading image. Please try again or contact support';
export const INVALID_INVITE_EMAIL = 'Enter a valid e-mail address.';
export const MEMBER_FALLBACK_PICTURE = '/userImageFallback.svg';
export const TEAM_ROLES: readonly string[] = [0, 1, 2].map((p) => TEAM_PERMISSION_LABELS[p as TeamPermission]);
/** A picture larger than this is refused before it is sent (the picture store's own limit). */
export const PICTURE_LIMIT_BYTES = MAX_PICTURE_BYTES;

type TeamClaims = Pick<UserClaims, 'sub' | 'team_perm'> & Partial<Pick<UserClaims, 'team_id'>>;

/** The team is the owner's: its id is the owner's uid. */
export const isTeamOwner = (claims: TeamClaims | null): boolean => !!claims?.team_id && claims.team_id === claims.sub;
export const isTeamAdmin = (claims: TeamClaims | null): boolean => !!claims?.team_id && claims.team_perm === TeamPermission.ADMIN;

/** The owner first, then by display name (else e-mail address) in the locale's order. */
export function sortMembers(members: readonly TeamMember[], teamId: string): TeamMember[] {
  const order = new Intl.Collator(globalThis.navigator?.language || undefined);
  const name = (m: TeamMember) => m.display_name || m.email;
  return [...members].sort((a, b) => {
    const owner = Number(b.uid === teamId) - Number(a.uid === teamId);
    return owner || order.compare(name(a), name(b));
  });
}

const emailSchema = z.email();
export const isValidEmail = (text: string): boolean => emailSchema.safeParse(text.trim()).success;

/** The deletion's confirmation: exactly "delete-team", or the refusal's text. */
export const confirmationIssue = (text: string): string | null => (text === DELETE_TEAM_CONFIRMATION ? null : INVALID_CONFIRMATION);

export const pictureTooLarge = (file: Blob): boolean => file.size > PICTURE_LIMIT_BYTES;

type PictureContext = Pick<AccountContext, 'data' | 'api' | 'logger'>;

/**
 * The owner's new team picture: refused over 5 MiB without a request;
 * uploaded, then named in the team document with the team's current name.
 * Answers whether the team now shows it.
 */
export async function changeTeamPicture(
  ctx: PictureContext,
  file: Blob,
  claims: (TeamClaims & Pick<UserClaims, 'email' | 'app_admin'>) | null,
  team: TeamDocument | null,
): Promise<boolean> {
  if (pictureTooLarge(file)) {
    ctx.logger.toast(IMAGE_TOO_LARGE, 'error');
    return false;
  }
  const data = ctx.data();
  if (!claims || !team || !data) return false;
  const uploaded = await data.uploadImage(file, claims, 'team');
  if (uploaded.error || !uploaded.data) {
    ctx.logger.toast(IMAGE_UPLOAD_FAILED, 'error');
    return false;
  }
  const result = await ctx.api.team.updateTeamInfo({ imageUrl: uploaded.data, name: team.name });
  return !result.error;
}
