// The relay client over a scripted socket and fake timers: hello first, the
// heartbeat and the doubling retries, the unsupported protocol, tokens only
// while connected, old sockets ignored, idle pauses, and the controller.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, ref } from 'vue';
import { createAccessController } from './controller';
import {
  AgentRelayClient,
  HEARTBEAT_MS,
  IDLE_MS,
  RELAY_SUBPROTOCOL,
  systemOf,
  type RelaySocket,
  type RelayStatus,
} from './relayClient';

class FakeSocket implements RelaySocket {
  static made: FakeSocket[] = [];
  static throwNext = false;
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code?: number; reason?: string }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {
    if (FakeSocket.throwNext) {
      FakeSocket.throwNext = false;
      throw new Error('blocked');
    }
    FakeSocket.made.push(this);
  }
  send(data: string): void {
    this.sent.push(data);
  }
  close(): void {
    this.closed = true;
    this.readyState = 3;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(data: unknown): void {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  drop(reason = ''): void {
    this.readyState = 3;
    this.onclose?.({ code: 1006, reason });
  }
  get json(): unknown[] {
    return this.sent.filter((s) => s !== 'ping').map((s) => JSON.parse(s) as unknown);
  }
}

const last = () => FakeSocket.made[FakeSocket.made.length - 1]!;
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function client(options: { token?: () => Promise<string | null>; sessionName?: string } = {}) {
  const statuses: RelayStatus[] = [];
  const names: (string | null)[] = [];
  const activity = { last: Date.now() };
  const handleCommand = vi.fn(async (c: { id: string; tool: string }) => ({ type: 'reply' as const, id: c.id, ok: true as const, result: { tool: c.tool } }));
  const c = new AgentRelayClient({
    url: 'ws://127.0.0.1:9/relay',
    getIdToken: options.token ?? (() => Promise.resolve('id-token-1')),
    activity,
    hello: { app: 'Desktop', system: 'Linux', sessionName: options.sessionName },
    handleCommand,
    onStatus: (s, n) => {
      statuses.push(s);
      names.push(n);
    },
    WebSocket: FakeSocket,
  });
  return { c, statuses, names, activity, handleCommand };
}

async function connected(name = 'desktop-abc') {
  const made = client();
  await settle();
  last().open();
  last().receive({ type: 'welcome', sessionName: name });
  return made;
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.made = [];
  FakeSocket.throwNext = false;
});
afterEach(() => vi.useRealTimers());

describe('AgentRelayClient', () => {
  it('opens with the two subprotocols and says hello first, with the remembered name', async () => {
    client({ sessionName: 'desktop-old' });
    await settle();
    expect(last().protocols).toEqual([RELAY_SUBPROTOCOL, 'id-token-1']);
    expect(last().sent).toEqual([]);
    last().open();
    expect(last().json).toEqual([{ type: 'hello', protocol: 1, app: 'Desktop', system: 'Linux', sessionName: 'desktop-old' }]);
  });

  it('welcome connects; commands are answered on their own socket only', async () => {
    const { statuses, names, handleCommand } = await connected();
    expect(statuses.at(-1)).toBe('connected');
    expect(names.at(-1)).toBe('desktop-abc');
    const socket = last();
    socket.receive({ type: 'command', id: 'c1', tool: 'list_bikes', args: {} });
    await settle();
    expect(socket.json.at(-1)).toEqual({ type: 'reply', id: 'c1', ok: true, result: { tool: 'list_bikes' } });
    // Not commands: ignored.
    for (const bad of ['nonsense', '[1]', { type: 'command', id: '', tool: 'x' }, { type: 'welcome' }, { type: 'other' }]) {
      socket.receive(bad);
    }
    await settle();
    expect(handleCommand).toHaveBeenCalledTimes(1);
  });

  it('a relay that never answers pong is dropped 30 s after the ping; retries wait 1, 2, 4 … 60, 60 s', async () => {
    const { statuses } = await connected();
    const first = last();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(first.sent.at(-1)).toBe('ping');
    first.receive('pong');
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(first.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(first.closed).toBe(true);
    expect(statuses.at(-1)).toBe('connecting');
    const waits: number[] = [];
    for (const wait of [1, 2, 4, 8, 16, 32, 60, 60]) {
      const before = FakeSocket.made.length;
      await vi.advanceTimersByTimeAsync(wait * 1000 - 1);
      expect(FakeSocket.made.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakeSocket.made.length).toBe(before + 1);
      waits.push(wait);
      last().drop();
    }
    expect(waits).toEqual([1, 2, 4, 8, 16, 32, 60, 60]);
  });

  it('"unsupported-protocol" is final; a socket that cannot be made and a missing token retry', async () => {
    const { statuses } = await connected();
    last().drop('unsupported-protocol');
    expect(statuses.at(-1)).toBe('unsupported');
    await vi.advanceTimersByTimeAsync(600_000);
    expect(FakeSocket.made).toHaveLength(1);

    FakeSocket.made = [];
    FakeSocket.throwNext = true;
    const thrown = client();
    await settle();
    expect(thrown.statuses.at(-1)).toBe('connecting');
    await vi.advanceTimersByTimeAsync(1000);
    expect(FakeSocket.made).toHaveLength(1);

    FakeSocket.made = [];
    let token: string | null = null;
    client({ token: () => Promise.resolve(token) });
    await settle();
    expect(FakeSocket.made).toHaveLength(0);
    token = 'late';
    await vi.advanceTimersByTimeAsync(1000);
    expect(last().protocols[1]).toBe('late');
  });

  it('sends a new token only while connected; the next socket carries it', async () => {
    let token = 'first';
    const { c } = client({ token: () => Promise.resolve(token) });
    await settle();
    const connecting = last();
    connecting.open();
    c.sendToken('refreshed');
    expect(connecting.json.filter((m) => (m as { type: string }).type === 'token')).toEqual([]);
    token = 'refreshed';
    connecting.drop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(last().protocols[1]).toBe('refreshed');
    last().open();
    last().receive({ type: 'welcome', sessionName: 'n' });
    c.sendToken('third');
    expect(last().json.at(-1)).toEqual({ type: 'token', idToken: 'third' });
  });

  it('ignores a replaced socket: its messages, replies and close', async () => {
    const { statuses, handleCommand } = await connected();
    const old = last();
    old.drop();
    await vi.advanceTimersByTimeAsync(1000);
    const current = last();
    current.open();
    old.receive({ type: 'welcome', sessionName: 'stale' });
    old.receive({ type: 'command', id: 'c9', tool: 'undo', args: {} });
    old.drop();
    await settle();
    expect(handleCommand).not.toHaveBeenCalled();
    expect(statuses.at(-1)).toBe('connecting');
    expect(FakeSocket.made).toHaveLength(2);
  });

  it('pauses after 15 minutes without activity and reconnects at once on the next input', async () => {
    const { c, statuses, activity } = await connected();
    const socket = last();
    for (let t = 0; t < IDLE_MS; t += HEARTBEAT_MS) {
      socket.receive('pong');
      await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    }
    expect(statuses.at(-1)).toBe('waiting');
    expect(socket.closed).toBe(true);
    expect(activity.last).toBeLessThan(Date.now() - IDLE_MS + 1);
    c.userActive();
    await settle();
    expect(statuses.at(-1)).toBe('connecting');
    expect(FakeSocket.made).toHaveLength(2);
  });

  it('stop closes the socket and ends retries', async () => {
    const { c, statuses } = await connected();
    c.stop();
    expect(last().closed).toBe(true);
    expect(statuses.at(-1)).toBe('stopped');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeSocket.made).toHaveLength(1);
  });
});

describe('systemOf', () => {
  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iOS'],
    ['Mozilla/5.0 (Linux; Android 14)', 'Android'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macOS'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux'],
    ['curl/8', 'Unknown'],
  ])('%s → %s', (agent, system) => expect(systemOf(agent)).toBe(system));
});

describe('access controller', () => {
  function controller() {
    const uid = ref<string | null>('u1');
    const enabled = ref<string | null>(null);
    const onSession = ref(true);
    const tokenListeners: ((t: string) => void)[] = [];
    const c = createAccessController({
      origins: () => ({ relay: 'http://127.0.0.1:9', auth: 'http://127.0.0.1:9' }),
      signedInUid: () => uid.value,
      enabledUid: () => enabled.value,
      setEnabledUid: (v) => (enabled.value = v),
      onSessionPage: () => onSession.value,
      getIdToken: () => Promise.resolve('tok'),
      onIdToken: (cb) => {
        tokenListeners.push(cb);
        return () => tokenListeners.splice(tokenListeners.indexOf(cb), 1);
      },
      handleCommand: async (cmd) => ({ type: 'reply', id: cmd.id, ok: true, result: null }),
      app: 'Desktop',
      system: 'Linux',
      WebSocket: FakeSocket,
    });
    return { c, uid, enabled, onSession, tokenListeners };
  }

  it('runs a client only for the user who switched on, on session pages; leaving and coming back offers the name again', async () => {
    const { c, uid, onSession, tokenListeners } = controller();
    expect(c.state).toMatchObject({ enabled: false, status: 'off' });
    c.toggle();
    await nextTick();
    await settle();
    expect(c.state.enabled).toBe(true);
    expect(last().url).toBe('ws://127.0.0.1:9/relay');
    last().open();
    last().receive({ type: 'welcome', sessionName: 'desktop-x' });
    expect(c.state).toMatchObject({ status: 'connected', sessionName: 'desktop-x' });
    expect(tokenListeners).toHaveLength(1);

    onSession.value = false;
    await nextTick();
    expect(c.state).toMatchObject({ enabled: false, status: 'off', sessionName: null });
    expect(last().closed).toBe(true);
    expect(tokenListeners).toHaveLength(0);

    onSession.value = true;
    await nextTick();
    await settle();
    last().open();
    expect(last().json[0]).toMatchObject({ type: 'hello', sessionName: 'desktop-x' });

    // Another user signed in: no client, and toggling is theirs.
    uid.value = 'u2';
    await nextTick();
    expect(c.state.status).toBe('off');
    c.toggle();
    await nextTick();
    expect(c.state.enabled).toBe(true);
    uid.value = null;
    await nextTick();
    c.toggle();
    expect(c.state.enabled).toBe(false);
    c.dispose();
  });
});
