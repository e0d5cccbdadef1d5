// The page's handler table: one handler per tool the page answers, by name.
import type { AgentContext } from './context';
import type { HandlerTable } from './dispatcher';
import { bikeToolHandlers } from './bikeTools';
import { evaluationToolHandlers } from './evaluationTools';
import { sessionToolHandlers } from './sessionTools';
import { viewToolHandlers } from './viewTools';

export function createHandlers(ctx: AgentContext): HandlerTable {
  return new Map([
    ...sessionToolHandlers(ctx),
    ...bikeToolHandlers(ctx),
    ...evaluationToolHandlers(ctx),
    ...viewToolHandlers(ctx),
  ]);
}
