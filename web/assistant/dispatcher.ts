// The page's dispatcher of assistant tool calls: a command from the relay is
// checked against the tool's argument schema, run by the page's handler and
// turned into a reply. Every command gets a reply; nothing it carries can
// make the dispatcher throw.
import { z } from 'zod';
import { Toaster, cutText, isRecord, type ToasterApi } from '@/shared';
import { AgentRefusal, echoText, type AgentErrorCode } from '@/bike/store';
import { pageToolRecord, type ToolRecord } from './registry';

export const AGENT_FEATURE = 'Agent access';
export const UNEXPECTED_FAULT_MESSAGE = 'Kinetrix hit an unexpected error carrying out this call.';
export const ERROR_MESSAGE_LIMIT = 2000;

export const unknownToolMessage = (tool: string) => `This app has no tool named ${tool}. It may need updating.`;

export interface ToolCommand {
  id: string;
  tool: string;
  args: unknown;
}

export type ToolReply =
  | { type: 'reply'; id: string; ok: true; result: unknown }
  | { type: 'reply'; id: string; ok: false; error: { code: AgentErrorCode; message: string } };

/** A page handler: the validated arguments in, the tool's result (or the page's half of it) out. */
export type ToolHandler = (args: never) => Promise<unknown>;

/** The page's handlers by tool name. A map, so that no name reaches an object's own members. */
export type HandlerTable = ReadonlyMap<string, ToolHandler>;

export interface DispatcherOptions {
  handlers: HandlerTable;
  /** The record of a tool the page answers; the registry's by default. */
  recordOf?: (tool: string) => ToolRecord | undefined;
  logger?: Pick<ToasterApi, 'emit'>;
}

/** The schema's issues, one "✖ " line each with its path on the next, shortest path first. */
export const invalidArgsMessage = (error: z.ZodError) => z.prettifyError(error);

/** `handleCommand` over the page's handlers. */
export function createCommandHandler({ handlers, recordOf = pageToolRecord, logger = Toaster }: DispatcherOptions) {
  const failure = (id: string, code: AgentErrorCode, message: string): ToolReply => ({
    type: 'reply',
    id,
    ok: false,
    error: { code, message: cutText(message, ERROR_MESSAGE_LIMIT) },
  });

  return async function handleCommand(command: ToolCommand | unknown): Promise<ToolReply> {
    const c = isRecord(command) ? command : {};
    const id = typeof c.id === 'string' ? c.id : '';
    const tool = typeof c.tool === 'string' ? c.tool : String(c.tool);
    const handler = handlers.get(tool);
    if (!handler) return failure(id, 'unknown-tool', unknownToolMessage(echoText(tool)));
    try {
      const record = recordOf(tool);
      if (!record) throw new Error(`The page has a handler for ${tool} but no tool record`);
      const args = record.input.safeParse(c.args);
      if (!args.success) throw new AgentRefusal('invalid-args', invalidArgsMessage(args.error));
      const result = await handler(args.data as never);
      return { type: 'reply', id, ok: true, result };
    } catch (err) {
      if (err instanceof AgentRefusal) return failure(id, err.code, err.message);
      logger.emit(err, 'error', { feature: AGENT_FEATURE, additionalData: { tool } });
      return failure(id, 'refused', UNEXPECTED_FAULT_MESSAGE);
    }
  };
}
