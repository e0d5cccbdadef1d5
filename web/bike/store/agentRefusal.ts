// What the assistant tools hand back to an outside assistant besides results:
// the refusal with its reply code, and the cut every text users wrote gets
// when it is echoed. The open-bike store's bridge throws these refusals, and
// the tool dispatcher turns them into replies.
import { cutText } from '@/shared';

/** The `code` of a failed reply. */
export type AgentErrorCode =
  | 'unknown-tool'
  | 'invalid-args'
  | 'unknown-bike'
  | 'session-full'
  | 'refused'
  | 'not-found'
  | 'no-chart';

/** A planned refusal of a tool call: its reply code and an English sentence for the assistant. */
export class AgentRefusal extends Error {
  readonly code: AgentErrorCode;

  constructor(code: AgentErrorCode, message: string) {
    super(message);
    this.name = 'AgentRefusal';
    this.code = code;
  }
}

/** A refusal of code "refused", the kind every edit rule gives. */
export const refused = (message: string) => new AgentRefusal('refused', message);

/** How many UTF-16 units of a text users wrote reach an assistant. */
export const ECHO_LIMIT = 200;

/**
 * A text users wrote (names, years, versions, size and chip names, colours,
 * saved-bike ids) as it is handed to an assistant: its first 200 UTF-16
 * units, never ending on the first half of a surrogate pair.
 */
export function echoText(text: string): string {
  return cutText(text, ECHO_LIMIT);
}
