import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { effectScope, reactive } from 'vue';
import { ConnectCancelledError, type DeviceSettings, type SimulatorLoader } from '../transport';
import { FakeTransport, TEST_DEVICE_INFO, testDeviceSettings } from '../testing';
import {
  CONNECTION_LOST_MESSAGE,
  NO_BLUETOOTH_MESSAGE,
  SIMULATOR_UNAVAILABLE_MESSAGE,
  useDaqDevice,
  type DaqDeviceOptions,
} from './useDaqDevice';

const defaults = (): DeviceSettings => testDeviceSettings();

const scopes: ReturnType<typeof effectScope>[] = [];

/** A model on a fake transport, inside a scope the test ends. */
function setup(options: DaqDeviceOptions = {}, settings = reactive(defaults())) {
  const transport = new FakeTransport();
  const scope = effectScope();
  scopes.push(scope);
  const device = scope.run(() => useDaqDevice(() => settings, { transport, loadSimulator: null, ...options }))!;
  return { device, transport, settings, logTexts: () => device.statusLog.value.map((e) => e.text) };
}

async function connected(options: DaqDeviceOptions = {}, settings?: DeviceSettings) {
  const s = setup(options, settings ? reactive(settings) : undefined);
  await s.device.connect();
  return s;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2030, 0, 1, 12, 0, 0));
});
afterEach(() => {
  while (scopes.length) scopes.pop()!.stop();
  vi.useRealTimers();
});

describe('useDaqDevice connecting', () => {
  it('connects, logs the device name and counts as a known device', async () => {
    const { device, logTexts } = await connected();
    expect(device.state.value).toBe('connected');
    expect(device.deviceInfo.value).toEqual(TEST_DEVICE_INFO);
    expect(device.hasKnownDevice.value).toBe(true);
    expect(device.statusLog.value[0]).toEqual({ at: Date.now(), source: 'app', text: 'Connected to TarvoDAQ-7F21' });
    expect(logTexts()).toEqual(['Connected to TarvoDAQ-7F21']);
  });

  it('names an unnamed device TarvoDAQ; a cancel returns to idle; a failure is an error with a log line', async () => {
    const { device, transport, logTexts } = setup();
    transport.answers.push(new ConnectCancelledError(), new Error('GATT operation failed'), { ...TEST_DEVICE_INFO, name: null });
    await device.connect();
    expect([device.state.value, device.error.value]).toEqual(['idle', null]);
    await device.connect();
    expect([device.state.value, device.error.value]).toEqual(['error', 'GATT operation failed']);
    await device.connect();
    expect(device.error.value).toBeNull();
    expect(logTexts()).toEqual(['Connection failed: GATT operation failed', 'Connected to TarvoDAQ']);
  });

  it('ignores connect while connecting or connected, and drops the answer of an attempt a disconnect ended', async () => {
    const { device, transport } = setup();
    let answer!: (info: typeof TEST_DEVICE_INFO) => void;
    transport.answers.push(new Promise((resolve) => (answer = resolve)));
    const first = device.connect();
    void device.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(transport.connect).toHaveBeenCalledTimes(1);
    device.disconnect();
    answer(TEST_DEVICE_INFO);
    await first;
    expect(device.state.value).toBe('idle');
    expect(device.deviceInfo.value).toBeNull();
  });

  it('asks the transport once for a known device, and ignores its failure', async () => {
    const known = setup();
    known.transport.known = true;
    const { device } = setup({ transport: Object.assign(new FakeTransport(), { known: true }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(device.hasKnownDevice.value).toBe(true);
    const failing = Object.assign(new FakeTransport(), { hasKnownDevice: () => Promise.reject(new Error('no')) });
    const other = setup({ transport: failing });
    await vi.advanceTimersByTimeAsync(0);
    expect(other.device.hasKnownDevice.value).toBe(false);
  });

  it.each([
    ['without Bluetooth', { transport: undefined, traits: { hasBluetooth: false, isSecureContext: true, userAgent: 'Firefox' } }, 'connect', NO_BLUETOOTH_MESSAGE],
    ['without a simulator in the build', {}, 'connectSimulator', SIMULATOR_UNAVAILABLE_MESSAGE],
  ] as const)('%s the attempt fails with its text', async (_name, options, action, message) => {
    const { device } = setup(options as DaqDeviceOptions);
    await device[action]();
    expect(device.state.value).toBe('error');
    expect(device.error.value).toBe(message);
  });
});

describe('useDaqDevice live values', () => {
  it('marks telemetry stale after 3 s without a frame, checked every 500 ms, and "stream" turns "logging"', async () => {
    const { device, transport } = await connected();
    transport.send('$FT=1,RT=1!');
    expect(device.mode.value).toBe('stream');
    await vi.advanceTimersByTimeAsync(2999);
    expect(device.telemetryStale.value).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect([device.telemetryStale.value, device.mode.value]).toEqual([true, 'logging']);
    transport.send('$VL=4,SAT=0,FIX=0!');
    expect([device.telemetryStale.value, device.mode.value]).toEqual([false, 'stream']);
  });

  it('takes modes from the USB status lines and logs them as the device', async () => {
    const { device, transport } = await connected();
    transport.send('USB Detected.\r\n');
    expect(device.mode.value).toBe('usb');
    transport.send('USB Removed.\r\n');
    expect(device.mode.value).toBe('stream');
    expect(device.statusLog.value.at(-1)).toMatchObject({ source: 'device', text: 'USB Removed.' });
  });

  it('smooths counts towards each sample by 1 - exp(-dt / 100 ms)', async () => {
    const { device, transport } = await connected();
    transport.send('$FT=0,RT=0!');
    vi.advanceTimersByTime(100);
    transport.send('$FT=4095,RT=1000!');
    expect(device.rawTravel.value).toEqual({ frontAdc: 4095, rearAdc: 1000 });
    const share = 1 - Math.exp(-1);
    // 4095 counts are the whole 200 mm sensor: the front shows 63.2 % of it.
    expect(device.travel.value!.front.mm).toBeCloseTo(200 * share, 1);
    expect(device.travel.value!.rear.mm).toBeCloseTo(((1000 * share) / 4095) * 75, 1);
    // A sample at the same moment moves nothing.
    transport.send('$FT=0,RT=0!');
    expect(device.travel.value!.front.mm).toBeCloseTo(200 * share, 1);
  });

  it('converts counts with invert and the fixed zero, which takes the same share and inversion', async () => {
    const settings = defaults();
    settings.invert = true;
    const { device, transport } = await connected({}, settings);
    transport.send('$FT=0,RT=4095!');
    expect(device.travel.value).toEqual({
      front: { mm: 200, pct: 125, fillPct: 100 },
      rear: { mm: 0, pct: 0, fillPct: 0 },
      zeroSource: 'raw',
    });

    const fixed = await connected({}, { ...settings, zeroMode: { kind: 'fixed', frontAdc: 4095, rearAdc: 3822 } });
    fixed.transport.send('$FT=2047,RT=3276!');
    // Front: (1 - 2047/4095) × 200 = 100.02 mm from a zero of 0; rear: (3822 - 3276)/4095 × 75 = 10 mm.
    expect(fixed.device.travel.value).toMatchObject({ front: { mm: 100 }, rear: { mm: 10, pct: 18 }, zeroSource: 'fixed' });
  });

  it('holds shown values inside their dead bands and starts afresh when the zero changes', async () => {
    const { device, transport, settings } = await connected();
    const front = (ft: number) => {
      vi.advanceTimersByTime(10_000); // the smoothing settles on the sample
      transport.send(`$FT=${ft},RT=0!`);
      return device.travel.value!.front;
    };
    // 12 bits over 200 mm: a count is 0.049 mm, so the 0.3 mm band rules.
    expect(front(2048)).toEqual({ mm: 100, pct: 63, fillPct: 62.5 }); // 100.02 mm, 62.51 %
    expect(front(2053)).toMatchObject({ mm: 100, pct: 63 }); // 100.27 mm: held
    expect(front(2054)).toMatchObject({ mm: 100.3, pct: 63 }); // 100.32 mm, 62.70 %: the percent is held
    expect(front(2048)).toMatchObject({ mm: 100.3 }); // 0.28 mm back: held
    expect(front(2020)).toMatchObject({ mm: 98.7, pct: 62 }); // 98.66 mm, 61.66 %

    // 8 bits: three counts (2.35 mm) are the band.
    settings.adcBits = 8;
    expect(front(128).mm).toBe(98.7); // 100.39 mm: held
    expect(front(131).mm).toBe(102.7); // 102.75 mm
    expect(front(130).mm).toBe(102.7); // 101.96 mm: held

    // A new fixed zero shows the new value at once, though it lies within the band of the old one.
    settings.zeroMode = { kind: 'fixed', frontAdc: 1, rearAdc: 0 };
    expect(front(131).mm).toBe(102); // 101.96 mm
  });

  it('reads acceleration in g, steady within 0.03 g', async () => {
    const { device, transport } = await connected();
    transport.send('$AXF=9.81,AYF=0,AZF=-4.905!');
    expect(device.imu.value.front).toEqual({ x: 1, y: 0, z: -0.5 });
    transport.send('$AXF=10.0,AYF=0.3,AZF=-4.905!'); // x +0.019 g: held; y +0.031 g: shown
    expect(device.imuShown.value.front).toEqual({ x: 1, y: 0.03, z: -0.5 });
    transport.send('$AXF=10.2,AYF=0.3,AZF=-4.905!');
    expect(device.imuShown.value.front).toEqual({ x: 1.04, y: 0.03, z: -0.5 });
    expect(device.imuShown.value.rear).toBeNull();
  });

  it.each([
    [4.08, 92],
    [3.6, 0],
    [4.3, 100],
  ])('battery at %s V reads %s %%', async (volts, pct) => {
    const { device, transport } = await connected();
    transport.send(`$VL=${volts},SAT=5,FIX=1!`);
    expect(device.battery.value).toEqual({ volts, pct });
    expect(device.gps.value).toEqual({ fix: true, satellites: 5 });
  });

  it('keeps the last 50 log entries', async () => {
    const { device, transport } = await connected();
    for (let i = 0; i < 60; i++) transport.send(`line ${i}\n`);
    expect(device.statusLog.value).toHaveLength(50);
    expect(device.statusLog.value[0]!.text).toBe('line 10');
  });
});

describe('useDaqDevice link loss', () => {
  it('shows the attempts, and after three failed ones the error with its text', async () => {
    const { device, transport, logTexts } = await connected();
    transport.send('$FT=1,RT=2!$VL=4,SAT=1,FIX=0!');
    for (let attempt = 1; attempt <= 3; attempt++) {
      transport.emitReconnect({ phase: 'attempt', attempt, maxAttempts: 3 });
      expect(device.state.value).toBe('reconnecting');
    }
    transport.emitDisconnect('lost');
    expect(device.state.value).toBe('error');
    expect(device.error.value).toBe(CONNECTION_LOST_MESSAGE);
    expect([device.travel.value, device.battery.value, device.deviceInfo.value, device.mode.value]).toEqual([null, null, null, 'unknown']);
    expect(logTexts().slice(1)).toEqual([
      'Connection lost, reconnecting (1/3)',
      'Connection lost, reconnecting (2/3)',
      'Connection lost, reconnecting (3/3)',
      'Connection lost',
    ]);
  });

  it('a restored link logs "Reconnected" and is connected again; a user disconnect logs "Disconnected"', async () => {
    const { device, transport, logTexts } = await connected();
    transport.emitReconnect({ phase: 'attempt', attempt: 1, maxAttempts: 3 });
    transport.emitReconnect({ phase: 'restored', info: TEST_DEVICE_INFO });
    expect(device.state.value).toBe('connected');
    transport.emitDisconnect('user');
    expect(device.state.value).toBe('idle');
    expect(logTexts().slice(2)).toEqual(['Reconnected', 'Connected to TarvoDAQ-7F21', 'Disconnected']);
  });

  it('disconnect ends the stale check and clears the live values; ending the scope disconnects', async () => {
    const { device, transport } = await connected();
    transport.send('$FT=1,RT=2!');
    device.disconnect();
    expect(transport.disconnect).toHaveBeenCalledTimes(1);
    expect([device.state.value, device.travel.value]).toEqual(['idle', null]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(device.telemetryStale.value).toBe(false);

    await device.connect();
    scopes.pop()!.stop();
    expect(transport.disconnect).toHaveBeenCalledTimes(2);
  });
});

describe('useDaqDevice simulator', () => {
  it('connects the simulator through its loader and hands it out while it is the active transport', async () => {
    const simulated = new FakeTransport();
    const simulator = Object.assign(simulated, { getState: vi.fn(), onStateChange: vi.fn() });
    const loadSimulator = vi.fn(async () => () => simulator) as unknown as SimulatorLoader;
    const { device, transport } = setup({ loadSimulator });
    await device.connectSimulator();
    expect(device.state.value).toBe('connected');
    expect(device.simulator.value).toBe(simulator);
    simulated.send('$FT=1,RT=2!');
    expect(device.rawTravel.value).toEqual({ frontAdc: 1, rearAdc: 2 });

    device.disconnect();
    await device.connect();
    expect(simulated.disconnect).toHaveBeenCalled();
    expect(transport.connect).toHaveBeenCalledTimes(1);
    expect(device.simulator.value).toBeNull();
  });
});
