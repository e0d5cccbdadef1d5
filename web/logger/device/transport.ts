// What a link to a TarvoDAQ offers the live model: the Bluetooth transport and
// the development simulator both speak it.
import type { DaqSettings } from '@/cloud';

/** What the logger's Bluetooth module tells about itself. */
export interface DeviceInfo {
  id: string;
  name: string | null;
  manufacturer: string | null;
  model: string | null;
  hardwareRevision: string | null;
  softwareRevision: string | null;
}

export type ReconnectReport =
  | { phase: 'attempt'; attempt: number; maxAttempts: number }
  | { phase: 'restored'; info: DeviceInfo };

/** "user": the page disconnected; "lost": the link dropped and could not be restored. */
export type DisconnectReason = 'user' | 'lost';

export interface DaqTransport {
  /** Opens the system device chooser, then the link. */
  connect(): Promise<DeviceInfo>;
  /** Opens the link to a device used before, without the chooser. */
  reconnect(): Promise<DeviceInfo>;
  hasKnownDevice(): Promise<boolean>;
  disconnect(): void;
  write(bytes: Uint8Array): Promise<void>;
  /** Each returns the function that removes the callback. */
  onData(callback: (bytes: Uint8Array) => void): () => void;
  onReconnect(callback: (report: ReconnectReport) => void): () => void;
  onDisconnect(callback: (reason: DisconnectReason) => void): () => void;
}

export type SimulatorScenario = 'unloaded' | 'sagged' | 'riding';
export type SimulatorFirmware = 'stream' | 'logging' | 'usb';

export interface SimulatorState {
  scenario: SimulatorScenario;
  firmware: SimulatorFirmware;
  usbCable: boolean;
  failNextConnect: boolean;
  outOfRange: boolean;
  batteryVolts: number;
}

/** The simulated logger: a transport with the controls of the simulator window. */
export interface DaqSimulator extends DaqTransport {
  onStateChange(callback: (state: SimulatorState) => void): () => void;
  getState(): SimulatorState;
  setScenario(scenario: SimulatorScenario): void;
  dropConnection(ms?: number): void;
  failNextConnect(): void;
  setBatteryLow(): void;
  setUsbCable(on: boolean): void;
  toggleLogging(): void;
}

/** The data-logger settings that live values are converted with. */
export type DeviceSettings = Pick<
  DaqSettings,
  'adcBits' | 'invert' | 'frontSensorTravel' | 'rearSensorTravel' | 'forkTravel' | 'shockTravel' | 'zeroMode'
>;
/** Read again for every conversion, so a changed setting applies at once. */
export type DeviceSettingsSource = () => DeviceSettings;

/** Makes the simulator; loaded on demand, and only where development builds offer it. */
export type SimulatorLoader = () => Promise<(settings: DeviceSettingsSource) => DaqSimulator>;

export const DEVICE_NAME_PREFIX = 'TarvoDAQ';
export const NOT_CONNECTED_MESSAGE = 'The TarvoDAQ is not connected';
export const CONNECT_CANCELLED_MESSAGE = 'Device selection was cancelled';

/** A chooser the user closed, or an attempt that a newer one replaced. */
export class ConnectCancelledError extends Error {
  constructor() {
    super(CONNECT_CANCELLED_MESSAGE);
    this.name = 'ConnectCancelledError';
  }
}

/** Reconnect attempts after a lost link, 1, 2 and 4 s apart. */
export const RECONNECT_ATTEMPTS = 3;
export function reconnectDelayMs(attempt: number): number {
  return 1000 * 2 ** (attempt - 1);
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The callbacks a transport reports to, each removable by the function its registration answers. */
export abstract class TransportCallbacks {
  private readonly data = new Set<(bytes: Uint8Array) => void>();
  private readonly reconnects = new Set<(report: ReconnectReport) => void>();
  private readonly disconnects = new Set<(reason: DisconnectReason) => void>();

  onData(callback: (bytes: Uint8Array) => void): () => void {
    return subscribe(this.data, callback);
  }
  onReconnect(callback: (report: ReconnectReport) => void): () => void {
    return subscribe(this.reconnects, callback);
  }
  onDisconnect(callback: (reason: DisconnectReason) => void): () => void {
    return subscribe(this.disconnects, callback);
  }
  protected emitData(bytes: Uint8Array): void {
    for (const callback of [...this.data]) callback(bytes);
  }
  protected emitReconnect(report: ReconnectReport): void {
    for (const callback of [...this.reconnects]) callback(report);
  }
  protected emitDisconnect(reason: DisconnectReason): void {
    for (const callback of [...this.disconnects]) callback(reason);
  }
}

function subscribe<T>(set: Set<T>, callback: T): () => void {
  set.add(callback);
  return () => void set.delete(callback);
}

/**
 * The reconnect loop after a lost link: for each attempt report it, wait its
 * delay, then try `open`, which answers the restored device's information or
 * throws. The loop ends silently as soon as `isCurrent` turns false (a
 * disconnect or a newer attempt); after the last failure it calls `lost`.
 */
export async function runReconnectLoop(
  report: (report: ReconnectReport) => void,
  isCurrent: () => boolean,
  open: () => Promise<DeviceInfo>,
  lost: () => void,
): Promise<void> {
  for (let attempt = 1; attempt <= RECONNECT_ATTEMPTS; attempt++) {
    report({ phase: 'attempt', attempt, maxAttempts: RECONNECT_ATTEMPTS });
    await sleep(reconnectDelayMs(attempt));
    if (!isCurrent()) return;
    try {
      const info = await open();
      if (!isCurrent()) return;
      report({ phase: 'restored', info });
      return;
    } catch {
      if (!isCurrent()) return;
    }
  }
  lost();
}
