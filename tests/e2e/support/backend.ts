// The run's kinetrix-backend as tests use it: its URL and its test control.
// Tests share one back-end across workers, so each works with accounts and
// paths of its own rather than resetting it.

export interface SeedUser {
  uid?: string;
  email: string;
  password?: string;
  displayName?: string;
  emailVerified?: boolean;
  createdAt?: number;
  claims?: { team_id?: string; team_perm?: 0 | 1 | 2; app_admin?: boolean };
  userDocument?: boolean | Record<string, unknown>;
}

export interface SeededUser {
  uid: string;
  email: string;
  createdAt: number;
  claims: { team_id: string; team_perm: number; app_admin: boolean };
}

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: the global set-up starts the back-end`);
  return value;
}

export const backendUrl = (): string => required('KINETRIX_BACKEND_URL');

/** Calls a test-control route and answers its JSON body. */
export async function control<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
  const response = await fetch(`${backendUrl()}/__test/${path}`, {
    method,
    headers: { 'X-Test-Control': required('KINETRIX_BACKEND_CONTROL_TOKEN'), 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = (await response.json()) as T;
  if (!response.ok) throw new Error(`test control ${method} ${path} answered ${response.status}: ${JSON.stringify(answer)}`);
  return answer;
}

export async function seedUsers(users: SeedUser[]): Promise<SeededUser[]> {
  return (await control<{ users: SeededUser[] }>('POST', 'users', { users })).users;
}

export async function customToken(uid: string): Promise<string> {
  return (await control<{ token: string }>('POST', 'custom-tokens', { uid })).token;
}

export async function seedDocuments(documents: { path: string; data: Record<string, unknown> }[]): Promise<void> {
  await control('POST', 'documents', { documents });
}

/** A fresh e-mail address, so tests running side by side never share an account. */
export function uniqueEmail(label: string): string {
  return `${label}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}@example.org`;
}
