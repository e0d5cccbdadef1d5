// The "Database:" chooser: which libraries a bike may be put in.
export const LIBRARY_LABELS = ['Public', 'Private', 'Team', 'Local'] as const;

export interface LibraryRules {
  /** Whether the public library may be offered at all here. */
  publicAllowed: boolean;
  /** The desktop build (the local library exists only there). */
  desktop: boolean;
}

/**
 * The libraries offered: public only where allowed and to an `app_admin`,
 * team only to a member of a team, local only in the desktop build. The
 * chooser is shown only when at least two remain.
 */
export function libraryChoices(
  claims: { team_id?: string | null; app_admin?: boolean } | null | undefined,
  rules: LibraryRules,
): number[] {
  const out: number[] = [];
  if (rules.publicAllowed && claims?.app_admin) out.push(0);
  out.push(1);
  if (claims?.team_id) out.push(2);
  if (rules.desktop) out.push(3);
  return out;
}
