// The handlers of the tools that read and change one open bike: read_bike,
// edit_bike, undo and redo, all through the open-bike store's bridge.
import type { z } from 'zod';
import type { AgentContext } from './context';
import { knownBike } from './context';
import type { ToolHandler } from './dispatcher';
import type { editBikeInput, readBikeInput, redoInput, undoInput } from './registry';

export function bikeToolHandlers(ctx: AgentContext): [string, ToolHandler][] {
  const handlers = {
    read_bike: async ({ bike, sections, allSizes }: z.output<typeof readBikeInput>) =>
      knownBike(ctx.bikes().read(bike, { sections, allSizes }), bike),

    edit_bike: async ({ bike, ops }: z.output<typeof editBikeInput>) => ({
      ...knownBike(ctx.bikes().edit(bike, ops), bike),
      basis: ctx.basis(),
    }),

    undo: async ({ bike }: z.output<typeof undoInput>) => ({ changed: knownBike(ctx.bikes().undo(bike), bike) }),

    redo: async ({ bike }: z.output<typeof redoInput>) => ({ changed: knownBike(ctx.bikes().redo(bike), bike) }),
  };
  return Object.entries(handlers);
}
