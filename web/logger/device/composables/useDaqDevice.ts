// The live logger as the Device tab shows it: connection state, battery, GPS,
// live travel and acceleration, and the device log. Created when the
// data-logger page opens, disconnected when it closes.
import { computed, getCurrentScope, markRaw, onScopeDispose, ref, shallowRef, type Ref } from 'vue';
import { errorMessage } from '@/shared';
import { BleDaqTransport } from '../bleDaqTransport';
import { browserTraits, bluetoothUnavailableReason, type BluetoothUnavailableReason, type BrowserTraits } from '../availability';
import {
  ACCELERATION_RULE,
  PERCENT_RULE,
  STANDARD_GRAVITY,
  batteryPercent,
  smoothTravel,
  steadyValue,
  travelFromCounts,
  travelRule,
  type SmoothedTravel,
  type TravelCounts,
  type ZeroSource,
} from '../liveValues';
import { simulatorLoader } from '../simulatorGate';
import { TelemetryParser, type ImuPosition, type TelemetryEvent } from '../telemetryParser';
import {
  ConnectCancelledError,
  type DaqSimulator,
  type DaqTransport,
  type DeviceInfo,
  type DeviceSettings,
  type DeviceSettingsSource,
  type DisconnectReason,
  type ReconnectReport,
  type SimulatorLoader,
} from '../transport';
import { platformBluetooth } from '../webBluetooth';

export type DeviceState = 'idle' | 'connecting' | 'connected' | 'reconnecting' | 'error';
export type DeviceMode = 'unknown' | 'stream' | 'logging' | 'usb';

export interface StatusLogEntry {
  /** ms since epoch */
  at: number;
  source: 'device' | 'app';
  text: string;
}

export interface ShownTravel {
  /** Steady values: mm to 0.1, percent whole. */
  mm: number;
  pct: number;
  /** Bar fill: the percent clamped to 0..100, to 0.1. */
  fillPct: number;
}

export interface LiveTravel {
  front: ShownTravel;
  rear: ShownTravel;
  zeroSource: ZeroSource;
}

export interface Axes {
  x: number;
  y: number;
  z: number;
}
export type ImuReadings = Record<ImuPosition, Axes | null>;

export const NO_BLUETOOTH_MESSAGE = 'Web Bluetooth is not available. Use Chrome or Edge on desktop or Android.';
export const SIMULATOR_UNAVAILABLE_MESSAGE = 'The device simulator is not available in this build';
export const CONNECTION_LOST_MESSAGE =
  'Lost the connection to the TarvoDAQ. Check it is powered on and in range, then reconnect.';

/** No frame for this long while connected marks the telemetry stale. */
export const STALE_AFTER_MS = 3000;
export const STALE_CHECK_MS = 500;
export const STATUS_LOG_LIMIT = 50;

export interface DaqDeviceOptions {
  /** Replaces the platform's Bluetooth (and counts as support). */
  transport?: DaqTransport;
  /** null: no simulator; left out: the build's own choice. */
  loadSimulator?: SimulatorLoader | null;
  /** The browser as seen by the availability check; the page's own by default. */
  traits?: BrowserTraits;
}

function noImu(): ImuReadings {
  return { rear: null, front: null, frame: null, bar: null };
}

function zeroKey(settings: DeviceSettings): string {
  const zero = settings.zeroMode;
  return zero.kind === 'fixed' ? `fixed|${zero.frontAdc}|${zero.rearAdc}` : 'raw';
}

const fill = (pct: number): number => Math.round(Math.min(100, Math.max(0, pct)) * 10) / 10;

export function useDaqDevice(settings: DeviceSettingsSource, options: DaqDeviceOptions = {}) {
  const unavailableReason: BluetoothUnavailableReason | null = options.transport
    ? null
    : bluetoothUnavailableReason(options.traits ?? browserTraits());
  const isSupported = unavailableReason === null;
  const bluetooth: DaqTransport | null =
    options.transport ?? (isSupported ? new BleDaqTransport(platformBluetooth()) : null);
  const loadSimulator = 'loadSimulator' in options ? (options.loadSimulator ?? null) : simulatorLoader();

  const state = ref<DeviceState>('idle');
  const error = ref<string | null>(null);
  const hasKnownDevice = ref(false);
  const deviceInfo = shallowRef<DeviceInfo | null>(null);
  const mode = ref<DeviceMode>('unknown');
  const telemetryStale = ref(false);
  const rawTravel = shallowRef<TravelCounts | null>(null);
  const travel = shallowRef<LiveTravel | null>(null);
  const imu = shallowRef<ImuReadings>(noImu());
  const imuShown = shallowRef<ImuReadings>(noImu());
  const battery = shallowRef<{ volts: number; pct: number } | null>(null);
  const gps = shallowRef<{ fix: boolean; satellites: number } | null>(null);
  const statusLog = shallowRef<StatusLogEntry[]>([]);
  const simulator = shallowRef<DaqSimulator | null>(null);
  const travelBasis = computed(() => {
    const s = settings();
    return { front: s.forkTravel, rear: s.shockTravel };
  });

  const parser = new TelemetryParser();
  let smoothed: SmoothedTravel | null = null;
  let shownKey = '';
  let lastFrameAt = 0;
  let staleTimer: ReturnType<typeof setInterval> | undefined;
  let attempts = 0;
  let active: DaqTransport | null = null;
  let unbind: (() => void)[] = [];
  let simulatorInstance: DaqSimulator | null = null;

  function log(source: StatusLogEntry['source'], text: string): void {
    statusLog.value = [...statusLog.value, { at: Date.now(), source, text }].slice(-STATUS_LOG_LIMIT);
  }

  function clearLive(): void {
    deviceInfo.value = null;
    rawTravel.value = null;
    smoothed = null;
    travel.value = null;
    shownKey = '';
    imu.value = noImu();
    imuShown.value = noImu();
    battery.value = null;
    gps.value = null;
    telemetryStale.value = false;
    mode.value = 'unknown';
  }

  function startStaleCheck(): void {
    stopStaleCheck();
    lastFrameAt = Date.now();
    staleTimer = setInterval(() => {
      if (Date.now() - lastFrameAt < STALE_AFTER_MS) return;
      telemetryStale.value = true;
      if (mode.value === 'stream') mode.value = 'logging';
    }, STALE_CHECK_MS);
  }

  function stopStaleCheck(): void {
    clearInterval(staleTimer);
    staleTimer = undefined;
  }

  function showTravel(counts: TravelCounts): void {
    const s = settings();
    const now = travelFromCounts(counts, s);
    const previous = shownKey === zeroKey(s) ? travel.value : null;
    shownKey = zeroKey(s);
    const frontRule = travelRule(s.frontSensorTravel, s.adcBits);
    const rearRule = travelRule(s.rearSensorTravel, s.adcBits);
    travel.value = {
      front: {
        mm: steadyValue(previous?.front.mm ?? null, now.frontMm, frontRule),
        pct: steadyValue(previous?.front.pct ?? null, now.frontPct, PERCENT_RULE),
        fillPct: fill(now.frontPct),
      },
      rear: {
        mm: steadyValue(previous?.rear.mm ?? null, now.rearMm, rearRule),
        pct: steadyValue(previous?.rear.pct ?? null, now.rearPct, PERCENT_RULE),
        fillPct: fill(now.rearPct),
      },
      zeroSource: now.zeroSource,
    };
  }

  function handle(event: TelemetryEvent): void {
    if (event.kind === 'status') {
      log('device', event.text);
      if (event.text.startsWith('USB Detected')) mode.value = 'usb';
      else if (event.text.startsWith('USB Removed')) mode.value = 'stream';
      return;
    }
    const now = Date.now();
    lastFrameAt = now;
    telemetryStale.value = false;
    mode.value = 'stream';
    if (event.kind === 'travel') {
      rawTravel.value = { frontAdc: event.frontAdc, rearAdc: event.rearAdc };
      smoothed = smoothTravel(smoothed, rawTravel.value, now);
      showTravel(smoothed);
    } else if (event.kind === 'imu') {
      const g = { x: event.x / STANDARD_GRAVITY, y: event.y / STANDARD_GRAVITY, z: event.z / STANDARD_GRAVITY };
      const shown = imuShown.value[event.position];
      imu.value = { ...imu.value, [event.position]: g };
      imuShown.value = {
        ...imuShown.value,
        [event.position]: {
          x: steadyValue(shown?.x ?? null, g.x, ACCELERATION_RULE),
          y: steadyValue(shown?.y ?? null, g.y, ACCELERATION_RULE),
          z: steadyValue(shown?.z ?? null, g.z, ACCELERATION_RULE),
        },
      };
    } else {
      battery.value = { volts: event.volts, pct: batteryPercent(event.volts) };
      gps.value = { fix: event.fix > 0, satellites: event.satellites };
    }
  }

  function succeed(info: DeviceInfo): void {
    clearLive();
    parser.reset();
    deviceInfo.value = info;
    state.value = 'connected';
    error.value = null;
    hasKnownDevice.value = true;
    startStaleCheck();
    log('app', `Connected to ${info.name ?? 'TarvoDAQ'}`);
  }

  function fail(text: string): void {
    state.value = 'error';
    error.value = text;
    log('app', `Connection failed: ${text}`);
  }

  function onReconnect(report: ReconnectReport): void {
    if (report.phase === 'attempt') {
      stopStaleCheck();
      parser.reset();
      state.value = 'reconnecting';
      log('app', `Connection lost, reconnecting (${report.attempt}/${report.maxAttempts})`);
    } else {
      log('app', 'Reconnected');
      succeed(report.info);
    }
  }

  function onDisconnect(reason: DisconnectReason): void {
    stopStaleCheck();
    clearLive();
    if (reason === 'lost') {
      state.value = 'error';
      error.value = CONNECTION_LOST_MESSAGE;
      log('app', 'Connection lost');
    } else {
      state.value = 'idle';
      log('app', 'Disconnected');
    }
  }

  /** Makes `transport` the one the model listens to, letting go of the one before. */
  function activate(transport: DaqTransport): void {
    if (active === transport) return;
    for (const remove of unbind) remove();
    const previous = active;
    active = transport;
    unbind = [
      transport.onData((bytes) => parser.push(bytes).forEach(handle)),
      transport.onReconnect(onReconnect),
      transport.onDisconnect(onDisconnect),
    ];
    previous?.disconnect();
    simulator.value = transport === simulatorInstance ? simulatorInstance : null;
  }

  async function run(
    transportFor: () => Promise<DaqTransport | null> | DaqTransport | null,
    missingText: string,
    open: (transport: DaqTransport) => Promise<DeviceInfo>,
  ): Promise<void> {
    if (state.value === 'connecting' || state.value === 'connected') return;
    const attempt = ++attempts;
    state.value = 'connecting';
    error.value = null;
    try {
      const transport = await transportFor();
      if (attempt !== attempts) return;
      if (!transport) throw new Error(missingText);
      activate(transport);
      const info = await open(transport);
      if (attempt !== attempts) return;
      succeed(info);
    } catch (thrown) {
      if (attempt !== attempts) return;
      if (thrown instanceof ConnectCancelledError) state.value = 'idle';
      else fail(errorMessage(thrown));
    }
  }

  const connect = (): Promise<void> => run(() => bluetooth, NO_BLUETOOTH_MESSAGE, (t) => t.connect());

  /** Reconnects the device used last (the simulator while it is the active one), without the chooser. */
  const reconnect = (): Promise<void> => run(() => active ?? bluetooth, NO_BLUETOOTH_MESSAGE, (t) => t.reconnect());

  const connectSimulator = (): Promise<void> =>
    run(
      async () => {
        if (!loadSimulator) return null;
        simulatorInstance ??= markRaw((await loadSimulator())(settings));
        return simulatorInstance;
      },
      SIMULATOR_UNAVAILABLE_MESSAGE,
      (t) => t.connect(),
    );

  function disconnect(): void {
    attempts++;
    active?.disconnect();
    stopStaleCheck();
    if (state.value !== 'idle') {
      clearLive();
      state.value = 'idle';
    }
  }

  if (isSupported && bluetooth) {
    bluetooth.hasKnownDevice().then(
      (known) => {
        if (known) hasKnownDevice.value = true;
      },
      () => undefined,
    );
  }

  if (getCurrentScope()) {
    onScopeDispose(() => {
      stopStaleCheck();
      disconnect();
      for (const remove of unbind) remove();
    });
  }

  const readonlyRef = <T>(r: Ref<T>): Readonly<Ref<T>> => r;
  return {
    isSupported,
    unavailableReason,
    isSimulatorOffered: loadSimulator !== null,
    state: readonlyRef(state),
    error: readonlyRef(error),
    hasKnownDevice: readonlyRef(hasKnownDevice),
    deviceInfo: readonlyRef(deviceInfo),
    mode: readonlyRef(mode),
    telemetryStale: readonlyRef(telemetryStale),
    rawTravel: readonlyRef(rawTravel),
    travel: readonlyRef(travel),
    travelBasis,
    imu: readonlyRef(imu),
    imuShown: readonlyRef(imuShown),
    battery: readonlyRef(battery),
    gps: readonlyRef(gps),
    statusLog: readonlyRef(statusLog),
    simulator: readonlyRef(simulator),
    connect,
    reconnect,
    disconnect,
    connectSimulator,
  };
}

export type DaqDevice = ReturnType<typeof useDaqDevice>;
