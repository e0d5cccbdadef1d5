import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TelemetryParser, type TelemetryEvent } from '../device/telemetryParser';
import { ConnectCancelledError, NOT_CONNECTED_MESSAGE, type ReconnectReport } from '../device/transport';
import { testDeviceSettings } from '../device/testing';
import { CONNECTION_FAILED_MESSAGE, SIMULATED_DEVICE_INFO, SimulatedDaqTransport, type SimulatorOptions } from './simulatedDaqTransport';

const SETTINGS = testDeviceSettings({ invert: true });

/** A simulator with its output parsed, its notification sizes and its reconnect reports. */
function setup(options: SimulatorOptions = {}) {
  const sim = new SimulatedDaqTransport(() => SETTINGS, { connectDelayMs: 100, ...options });
  const parser = new TelemetryParser();
  const events: TelemetryEvent[] = [];
  /** Notification sizes, by the tick that handed them out. */
  const pieces = new Map<number, number[]>();
  const reconnects: ReconnectReport[] = [];
  const disconnects: string[] = [];
  sim.onData((bytes) => {
    pieces.set(Date.now(), [...(pieces.get(Date.now()) ?? []), bytes.length]);
    events.push(...parser.push(bytes));
  });
  sim.onReconnect((r) => reconnects.push(r));
  sim.onDisconnect((r) => disconnects.push(r));
  const statuses = () => events.flatMap((e) => (e.kind === 'status' ? [e.text] : []));
  const ofKind = <K extends TelemetryEvent['kind']>(kind: K) => events.filter((e): e is Extract<TelemetryEvent, { kind: K }> => e.kind === kind);
  return { sim, events, pieces, reconnects, disconnects, statuses, ofKind };
}

async function connected(options: SimulatorOptions = {}) {
  const s = setup(options);
  const connecting = s.sim.connect();
  await vi.advanceTimersByTimeAsync(100);
  expect(await connecting).toEqual(SIMULATED_DEVICE_INFO);
  return s;
}

const command = (text: string) => new TextEncoder().encode(text);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('SimulatedDaqTransport stream', () => {
  it('gives the same counts for one seed, scenario and settings, and other counts for another seed', async () => {
    const travel = async (seed: number) => {
      const { sim, ofKind } = await connected({ seed, scenario: 'riding' });
      await vi.advanceTimersByTimeAsync(3000);
      sim.disconnect();
      return ofKind('travel');
    };
    const first = await travel(11);
    expect(first.length).toBeGreaterThan(150);
    expect(await travel(11)).toEqual(first);
    expect(await travel(12)).not.toEqual(first);
  });

  it('prints "BT Serial On", travel every 15 ms, three IMUs every 250 ms and power every 2 s in 20 to 64 byte pieces', async () => {
    const { statuses, ofKind, pieces } = await connected();
    await vi.advanceTimersByTimeAsync(2010);
    expect(statuses()).toEqual(['BT Serial On']);
    expect(ofKind('travel')).toHaveLength(134);
    expect(ofKind('imu').map((e) => e.position).slice(0, 3)).toEqual(['front', 'rear', 'frame']);
    expect(ofKind('imu')).toHaveLength(3 * 8);
    expect(ofKind('power')).toEqual([{ kind: 'power', volts: 4.08, satellites: 1, fix: 0 }]);
    // Every piece but the rest at the end of a tick holds 20 to 64 bytes.
    const full = [...pieces.values()].flatMap((tick) => tick.slice(0, -1));
    expect(Math.min(...full)).toBeGreaterThanOrEqual(20);
    expect(Math.max(...full)).toBeLessThanOrEqual(64);
    expect(Math.max(...[...pieces.values()].map((tick) => tick.at(-1)!))).toBeLessThanOrEqual(64);
  });

  it('reads an unloaded bike near its top-out, inverted, and a sagged one deeper', async () => {
    const { sim, ofKind } = await connected();
    await vi.advanceTimersByTimeAsync(300);
    const last = ofKind('travel').at(-1)!;
    // Offsets of 5 and 3 mm on 200 and 75 mm sensors, inverted on 12 bits.
    expect(last.frontAdc).toBeCloseTo(4095 * (1 - 5 / 200), -1);
    expect(last.rearAdc).toBeCloseTo(4095 * (1 - 3 / 75), -1);
    sim.setScenario('sagged');
    await vi.advanceTimersByTimeAsync(3000);
    const sagged = ofKind('travel').at(-1)!;
    expect(sagged.frontAdc).toBeCloseTo(4095 * (1 - (5 + 0.25 * 160) / 200), -2);
    expect(sagged.rearAdc).toBeCloseTo(4095 * (1 - (3 + 0.3 * 55) / 75), -2);
  });
});

describe('SimulatedDaqTransport commands', () => {
  it('runs framed commands 30 ms later: SC1 goes to USB, SC0 back, anything else is an invalid state', async () => {
    const { sim, statuses } = await connected();
    await sim.write(command('SC1'));
    await sim.write(command('junk!SC1$!S'));
    await vi.advanceTimersByTimeAsync(29);
    expect(sim.getState().firmware).toBe('stream');
    await vi.advanceTimersByTimeAsync(1);
    expect(sim.getState().firmware).toBe('usb');
    await sim.write(command('X$!XX$'));
    await vi.advanceTimersByTimeAsync(45);
    expect(statuses()).toEqual(['BT Serial On', 'Invalid State', 'Invalid State']);

    sim.setUsbCable(false);
    sim.toggleLogging();
    await sim.write(command('!SC0$'));
    await vi.advanceTimersByTimeAsync(45);
    expect(sim.getState().firmware).toBe('stream');
    expect(statuses().slice(3)).toEqual(['USB Removed.', 'Done logging']);
  });

  it('refuses commands unless connected, and drops pending ones when a new connection starts', async () => {
    const { sim } = setup();
    await expect(sim.write(command('!SC1$'))).rejects.toThrow(NOT_CONNECTED_MESSAGE);
    const first = sim.connect();
    await vi.advanceTimersByTimeAsync(100);
    await first;
    await sim.write(command('!SC1$'));
    const second = sim.connect();
    await vi.advanceTimersByTimeAsync(100);
    await second;
    expect(sim.getState().firmware).toBe('stream');
  });

  it('stops telemetry outside "stream" mode; logging and USB print their lines', async () => {
    const { sim, ofKind, statuses } = await connected();
    sim.setUsbCable(true);
    await vi.advanceTimersByTimeAsync(30);
    const count = ofKind('travel').length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(ofKind('travel')).toHaveLength(count);
    sim.toggleLogging(); // nothing in USB mode
    expect(sim.getState()).toMatchObject({ firmware: 'usb', usbCable: true });
    expect(statuses()).toEqual(['BT Serial On', 'USB Detected.']);
  });
});

describe('SimulatedDaqTransport link', () => {
  it('recovers a 2,500 ms drop on the second attempt', async () => {
    const { sim, reconnects, ofKind } = await connected();
    sim.dropConnection(2500);
    expect(sim.getState().outOfRange).toBe(true);
    await vi.advanceTimersByTimeAsync(1000 + 1999);
    expect(reconnects.map((r) => r.phase)).toEqual(['attempt', 'attempt']);
    const count = ofKind('travel').length;
    await vi.advanceTimersByTimeAsync(1);
    expect(reconnects.at(-1)).toEqual({ phase: 'restored', info: SIMULATED_DEVICE_INFO });
    await vi.advanceTimersByTimeAsync(100);
    expect(ofKind('travel').length).toBeGreaterThan(count);
  });

  it('reports "lost" when out of range through all three attempts', async () => {
    const { sim, disconnects, reconnects } = await connected();
    sim.dropConnection(60_000);
    await vi.advanceTimersByTimeAsync(7000);
    expect(reconnects).toHaveLength(3);
    expect(disconnects).toEqual(['lost']);
    await expect(sim.write(command('!SC1$'))).rejects.toThrow(NOT_CONNECTED_MESSAGE);
  });

  it('"Fail next connect" fails exactly one attempt', async () => {
    const { sim } = setup();
    sim.failNextConnect();
    const results = [];
    for (let i = 0; i < 2; i++) {
      const attempt = sim.connect().then(() => 'connected', (e: DOMException) => `${e.name}: ${e.message}`);
      await vi.advanceTimersByTimeAsync(100);
      results.push(await attempt);
    }
    expect(results).toEqual([`NetworkError: ${CONNECTION_FAILED_MESSAGE}`, 'connected']);
    expect(sim.getState().failNextConnect).toBe(false);
  });

  it('a newer connect or a disconnect cancels a pending one', async () => {
    const { sim, disconnects } = setup();
    const first = sim.connect().catch((e: unknown) => e);
    const second = sim.connect();
    await vi.advanceTimersByTimeAsync(100);
    expect(await first).toBeInstanceOf(ConnectCancelledError);
    await second;
    expect(await sim.hasKnownDevice()).toBe(true);
    const third = sim.connect().catch((e: unknown) => e);
    sim.disconnect();
    await vi.advanceTimersByTimeAsync(100);
    expect(await third).toBeInstanceOf(ConnectCancelledError);
    expect(disconnects).toEqual(['user']);
  });

  it('drains the battery from the low level by 0.0006 V a power period', async () => {
    const { sim, ofKind } = await connected();
    const states: number[] = [];
    sim.onStateChange((s) => states.push(s.batteryVolts));
    sim.setBatteryLow();
    await vi.advanceTimersByTimeAsync(4100);
    expect(states[0]).toBe(3.74);
    expect(states.at(-1)).toBeCloseTo(3.74 - 0.0012, 6);
    expect(ofKind('power').at(-1)).toMatchObject({ volts: 3.74, satellites: 2 });
  });
});

describe('the live model on the simulator', () => {
  it('shows its battery, loses the link on a drop and reports the recovery', async () => {
    const { effectScope } = await import('vue');
    const { useDaqDevice } = await import('../device/composables/useDaqDevice');
    const scope = effectScope();
    const device = scope.run(() =>
      useDaqDevice(() => SETTINGS, {
        transport: new SimulatedDaqTransport(() => SETTINGS),
        loadSimulator: async () => (settings) => new SimulatedDaqTransport(settings, { connectDelayMs: 100 }),
      }),
    )!;
    const connecting = device.connectSimulator();
    await vi.advanceTimersByTimeAsync(100 + 2010); // connected, then the first power frame
    await connecting;
    expect(device.battery.value).toEqual({ volts: 4.08, pct: 92 });
    expect(device.travel.value?.front.mm).toBeCloseTo(5, 0);
    device.simulator.value!.dropConnection();
    await vi.advanceTimersByTimeAsync(3000);
    expect(device.state.value).toBe('connected');
    expect(device.statusLog.value.map((e) => e.text)).toEqual([
      'Connected to TarvoDAQ Simulator',
      'BT Serial On',
      'Connection lost, reconnecting (1/3)',
      'Connection lost, reconnecting (2/3)',
      'Reconnected',
      'Connected to TarvoDAQ Simulator',
    ]);
    scope.stop();
  });
});
