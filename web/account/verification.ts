// What the verification page makes of the back-end's answers to "Continue"
// (check the code) and "Resend email" (send a new one). A failure's own code
// counts only with the status it comes with; a known code shows the page's own
// text, an unknown failure the back-end's message.
import { isRecord } from '@/shared';
import type { ApiResult } from '@/cloud/apiResult';

export type NoticeTone = 'info' | 'error';
export interface Notice {
  tone: NoticeTone;
  text: string;
}
/** Either a notice to show, or "the address is verified now: finish". */
export type VerifyOutcome = Notice | 'finish';

export const VERIFY_TEXTS = {
  attemptsExhausted: 'Too many attempts. Please try again later.',
  codeInvalid: 'That code is not right. Check the email and try again.',
  codeExpired: 'That code has expired. Resend the email for a new one.',
  checkFailed: 'We could not check the code. Please try again.',
  sentTo: 'We sent a new code to ',
  recentlySent: 'We just sent you a verification email. Please wait a minute before asking for another.',
  sendFailed: 'We could not send the email. Please try again.',
  notVerifiedYet: 'Your email is not verified yet. Enter the code from the email we sent, then try again.',
  refreshFailed: 'We could not check your account just now. Please try again in a moment.',
} as const;

type Known =
  | 'email-already-verified'
  | 'email-recently-sent'
  | 'verification-code-invalid'
  | 'verification-code-expired'
  | 'verification-attempts-exhausted';

const STATUS_OF: Record<Known, number> = {
  'email-already-verified': 409,
  'email-recently-sent': 429,
  'verification-code-invalid': 400,
  'verification-code-expired': 400,
  'verification-attempts-exhausted': 429,
};

/** The failure's code when it is one of ours and came with its status. */
export function verificationFailure(result: ApiResult<unknown>): Known | null {
  if (!result.error || !isRecord(result.data)) return null;
  const code = result.data.code;
  if (typeof code !== 'string' || !(code in STATUS_OF)) return null;
  return STATUS_OF[code as Known] === result.status ? (code as Known) : null;
}

const error = (text: string): Notice => ({ tone: 'error', text });
const info = (text: string): Notice => ({ tone: 'info', text });

export function continueOutcome(result: ApiResult<unknown>): VerifyOutcome {
  if (!result.error) return 'finish';
  const code = verificationFailure(result);
  if (code === 'email-already-verified') return 'finish';
  // A known code reads the same whatever message the back-end put beside it.
  if (code === 'verification-attempts-exhausted') return error(VERIFY_TEXTS.attemptsExhausted);
  if (code === 'verification-code-invalid') return error(VERIFY_TEXTS.codeInvalid);
  if (code === 'verification-code-expired') return error(VERIFY_TEXTS.codeExpired);
  return error(result.message || VERIFY_TEXTS.checkFailed);
}

export function resendOutcome(result: ApiResult<unknown>, address: string): VerifyOutcome {
  if (!result.error) return info(`${VERIFY_TEXTS.sentTo}${address}.`);
  const code = verificationFailure(result);
  if (code === 'email-already-verified') return 'finish';
  if (code === 'verification-attempts-exhausted') return error(VERIFY_TEXTS.attemptsExhausted);
  if (code === 'email-recently-sent') return info(VERIFY_TEXTS.recentlySent);
  return error(result.message || VERIFY_TEXTS.sendFailed);
}

/** Six digits and nothing else. */
export const codeDigits = (text: string): string => text.replace(/\D+/g, '');
export const isCompleteCode = (code: string): boolean => /^\d{6}$/.test(code);
