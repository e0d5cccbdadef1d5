// The error every adapter rejects with: a code the services branch on and a
// sentence for people.

export class CloudError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = 'CloudError';
  }
}

export const UNAVAILABLE_MESSAGE = 'The cloud service cannot be reached.';
export const NO_USER_MESSAGE = 'No user is signed in.';

/** The code of a thrown value: its `code` when it carries a text one, else null. */
export function errorCode(thrown: unknown): string | null {
  if (thrown !== null && typeof thrown === 'object' && 'code' in thrown) {
    const code = (thrown as { code: unknown }).code;
    if (typeof code === 'string' && code) return code;
  }
  return null;
}

export function permissionDenied(path: string): CloudError {
  return new CloudError('permission-denied', `Missing or insufficient permissions for ${path}.`);
}

export function invalidArgument(message: string): CloudError {
  return new CloudError('invalid-argument', message);
}
