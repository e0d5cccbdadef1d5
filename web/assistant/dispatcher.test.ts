// The dispatcher of assistant tool calls over the page's real store and
// solver: unknown tools, argument checks and their messages, refusals,
// unexpected faults, and replies that keep their command's id.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { initEngine, setSolverLogger } from '@/bike/solver';
import { createBikeData } from '@/bike/store';
import { fixtureBike, memoryStorage, quietLogger } from '@/bike/store/testing';
import { AgentRefusal } from '@/bike/store';
import { createAgentContext } from './context';
import { createHandlers } from './handlers';
import { UNEXPECTED_FAULT_MESSAGE, createCommandHandler, type ToolHandler } from './dispatcher';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

function page({ staticMode = false } = {}) {
  const store = createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), pageEvents: false });
  const handle = store.putBike(fixtureBike('four-bar.json'))!;
  const context = createAgentContext({ bridge: () => store.agent, staticMode: () => staticMode });
  const logger = { emit: vi.fn() };
  const handleCommand = createCommandHandler({ handlers: createHandlers(context), logger });
  return { store, handle, handleCommand, logger };
}

/** A command as the relay delivers it: parsed from its JSON text. */
const command = (text: string) => JSON.parse(text) as unknown;

describe('unknown tools', () => {
  it.each(['list_sessions', 'search_docs', 'view_info', 'constructor', '__proto__', 'toString', 'no_such_tool'])(
    '%s is answered "unknown-tool"',
    async (tool) => {
      const { handleCommand } = page();
      const reply = await handleCommand(command(JSON.stringify({ id: 'c1', tool, args: {} })));
      expect(reply).toEqual({
        type: 'reply',
        id: 'c1',
        ok: false,
        error: { code: 'unknown-tool', message: `This app has no tool named ${tool}. It may need updating.` },
      });
    },
  );

  it.each([null, 'text', [], { id: 'c2' }, { id: 'c3', tool: 7, args: {} }])('answers a malformed command %j', async (c) => {
    const { handleCommand } = page();
    const reply = await handleCommand(c);
    expect(reply.ok).toBe(false);
    expect(reply.type).toBe('reply');
  });
});

describe('arguments', () => {
  it('lists each issue as a line with its path on the next, shortest path first', async () => {
    const { handleCommand } = page();
    const reply = await handleCommand(
      command('{"id":"c4","tool":"edit_bike","args":{"ops":[{"op":"setPoint","point":"a","axis":"x","value":1}]}}'),
    );
    expect(reply.ok).toBe(false);
    if (reply.ok) return;
    expect(reply.error.code).toBe('invalid-args');
    const lines = reply.error.message.split('\n');
    expect(lines).toEqual([
      '✖ Invalid input: expected string, received undefined',
      '  → at bike',
      '✖ Invalid input: expected number, received string',
      '  → at ops[0].point',
    ]);
  });

  it('drops undeclared keys of a tool whose input is not strict, and refuses them for fit', async () => {
    const seen: unknown[] = [];
    const echo: ToolHandler = async (args) => {
      seen.push(args);
      return {};
    };
    const handleCommand = createCommandHandler({ handlers: new Map([['undo', echo], ['fit', echo]]), logger: { emit: vi.fn() } });
    const undo = await handleCommand({ id: 'u', tool: 'undo', args: { bike: 'abc', extra: 1 } });
    expect(undo.ok).toBe(true);
    expect(seen).toEqual([{ bike: 'abc' }]);
    const fit = await handleCommand({
      id: 'f',
      tool: 'fit',
      args: { bike: 'abc', reference: { target: 'leverage' }, free: [{ point: 4, x: { min: -5, max: 5 } }], extra: 1 },
    });
    expect(fit).toMatchObject({ ok: false, error: { code: 'invalid-args' } });
    expect(!fit.ok && fit.error.message).toContain('Unrecognized key: "extra"');
    expect(seen).toHaveLength(1);
  });

  it('takes JSON infinities where a field clamps its number', async () => {
    const { handleCommand, store, handle } = page();
    const text = `{"id":"c5","tool":"edit_bike","args":{"bike":"${handle}","ops":[{"op":"setGeo","field":"reach","size":0,"value":1e999}]}}`;
    const reply = await handleCommand(command(text));
    expect(reply).toMatchObject({ ok: true, result: { ops: [{ op: 'setGeo', outcome: 'changed', stored: 5000 }], basis: 'ground' } });
    expect(store.state.bikes.get(handle)!.bike.geometry.reach[0]).toBe(5000);
  });
});

describe('outcomes', () => {
  it('turns a refusal into its code and message, cut to 2000 characters', async () => {
    const refuse: ToolHandler = async () => {
      throw new AgentRefusal('refused', 'x'.repeat(2500));
    };
    const handleCommand = createCommandHandler({ handlers: new Map([['undo', refuse]]), logger: { emit: vi.fn() } });
    const reply = await handleCommand({ id: 'r', tool: 'undo', args: { bike: 'abc' } });
    expect(reply).toEqual({ type: 'reply', id: 'r', ok: false, error: { code: 'refused', message: 'x'.repeat(2000) } });
  });

  it('answers an unexpected fault with the generic sentence, logs it once and keeps its text out', async () => {
    const logger = { emit: vi.fn() };
    const boom: ToolHandler = async () => {
      throw new Error('boom');
    };
    const handleCommand = createCommandHandler({ handlers: new Map([['redo', boom]]), logger });
    const reply = await handleCommand({ id: 'b', tool: 'redo', args: { bike: 'abc' } });
    expect(reply).toEqual({ type: 'reply', id: 'b', ok: false, error: { code: 'refused', message: UNEXPECTED_FAULT_MESSAGE } });
    expect(JSON.stringify(reply)).not.toContain('boom');
    expect(logger.emit).toHaveBeenCalledTimes(1);
    expect(logger.emit.mock.calls[0]![1]).toBe('error');
    expect(logger.emit.mock.calls[0]![2]).toMatchObject({ feature: 'Agent access' });
  });

  it('answers each command under its own id when a slow one finishes last', async () => {
    let release = () => {};
    const slow: ToolHandler = () =>
      new Promise((resolve) => {
        release = () => resolve({ slow: true });
      });
    const fast: ToolHandler = async () => ({ fast: true });
    const handleCommand = createCommandHandler({ handlers: new Map([['undo', slow], ['redo', fast]]), logger: { emit: vi.fn() } });
    const order: string[] = [];
    const first = handleCommand({ id: 'slow-1', tool: 'undo', args: { bike: 'a' } }).then((r) => (order.push(r.id), r));
    const second = handleCommand({ id: 'fast-2', tool: 'redo', args: { bike: 'a' } }).then((r) => (order.push(r.id), r));
    await second;
    release();
    expect(await first).toEqual({ type: 'reply', id: 'slow-1', ok: true, result: { slow: true } });
    expect(await second).toEqual({ type: 'reply', id: 'fast-2', ok: true, result: { fast: true } });
    expect(order).toEqual(['fast-2', 'slow-1']);
  });
});

describe('bike tools', () => {
  it('answers "unknown-bike" for a handle that names no open bike', async () => {
    const { handleCommand } = page();
    for (const tool of ['read_bike', 'edit_bike', 'undo', 'redo']) {
      const args = { bike: 'gone', sections: ['summary'], ops: [{ op: 'addChip' }] };
      const reply = await handleCommand({ id: tool, tool, args });
      expect(reply).toEqual({
        type: 'reply',
        id: tool,
        ok: false,
        error: { code: 'unknown-bike', message: 'No open bike has the handle gone. Call list_bikes for the current handles.' },
      });
    }
  });

  it('reads, edits with the basis in force, undoes and redoes', async () => {
    const { handleCommand, handle, store } = page({ staticMode: true });
    const read = await handleCommand({ id: '1', tool: 'read_bike', args: { bike: handle, sections: ['summary'] } });
    expect(read).toMatchObject({ ok: true, result: { summary: { linkageType: 'four-bar', chips: ['Default', 'Low'] } } });
    const edit = await handleCommand({
      id: '2',
      tool: 'edit_bike',
      args: { bike: handle, ops: [{ op: 'setInfo', field: 'modelName', value: `${'a'.repeat(199)}😀` }] },
    });
    expect(edit).toMatchObject({ ok: true, result: { basis: 'static', ops: [{ stored: 'a'.repeat(199) }] } });
    const changedBy = async (tool: string) => (await handleCommand({ id: tool, tool, args: { bike: handle } })) as { result: unknown };
    expect((await changedBy('undo')).result).toEqual({ changed: true });
    expect((await changedBy('undo')).result).toEqual({ changed: false });
    expect((await changedBy('redo')).result).toEqual({ changed: true });
    expect(store.state.bikes.get(handle)!.bike.modelName).toHaveLength(201);
  });
});
