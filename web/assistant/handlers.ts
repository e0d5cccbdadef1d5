// The page's handler table: one handler per tool the page answers, by name.
import type { AgentContext } from './context';
import type { HandlerTable } from './dispatcher';
import { bikeToolHandlers } from './bikeTools';

export function createHandlers(ctx: AgentContext): HandlerTable {
  return new Map([...bikeToolHandlers(ctx)]);
}
