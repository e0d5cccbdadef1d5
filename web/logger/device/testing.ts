// Test doubles of the device folder: a transport the test drives by hand, and
// a scripted Bluetooth LE client with one device.
import { vi } from 'vitest';
import {
  TransportCallbacks,
  type DaqTransport,
  type DeviceInfo,
  type DeviceSettings,
  type DisconnectReason,
  type ReconnectReport,
} from './transport';
import type { BluetoothClient, BluetoothDeviceLike, BluetoothRequestOptions } from './webBluetooth';
import { UART_NOTIFY_CHARACTERISTIC, UART_SERVICE, UART_WRITE_CHARACTERISTIC } from './bleDaqTransport';

export const TEST_DEVICE_INFO: DeviceInfo = {
  id: 'dev-1',
  name: 'TarvoDAQ-7F21',
  manufacturer: 'Tarvo',
  model: 'TarvoDAQ',
  hardwareRevision: 'V4.1.0',
  softwareRevision: 'V1.2.0',
};

/** Data-logger settings of the tests: 12 bits, not inverted, 200 and 75 mm sensors on 160 and 55 mm of travel. */
export function testDeviceSettings(change: Partial<DeviceSettings> = {}): DeviceSettings {
  return {
    adcBits: 12,
    invert: false,
    frontSensorTravel: 200,
    rearSensorTravel: 75,
    forkTravel: 160,
    shockTravel: 55,
    zeroMode: { kind: 'minFiltered' },
    ...change,
  };
}

/** A promise with its settle functions in reach. */
export function deferred<T>(): { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void } {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A transport whose connects answer what the test queues, and whose reports the test sends. */
export class FakeTransport extends TransportCallbacks implements DaqTransport {
  /** Answers of the next connects and reconnects, in order; empty: the test device. */
  readonly answers: (DeviceInfo | Error | Promise<DeviceInfo>)[] = [];
  known = false;
  readonly connect = vi.fn(() => this.answer());
  readonly reconnect = vi.fn(() => this.answer());
  readonly disconnect = vi.fn();
  readonly write = vi.fn(async (_bytes: Uint8Array) => undefined);

  hasKnownDevice(): Promise<boolean> {
    return Promise.resolve(this.known);
  }
  /** Sends text as the logger would, one byte a character. */
  send(text: string): void {
    this.emitData(Uint8Array.from(text, (c) => c.charCodeAt(0)));
  }
  /** Reports of the link, as the test plays them. */
  override emitReconnect(report: ReconnectReport): void {
    super.emitReconnect(report);
  }
  override emitDisconnect(reason: DisconnectReason): void {
    super.emitDisconnect(reason);
  }

  private async answer(): Promise<DeviceInfo> {
    const next = this.answers.shift() ?? TEST_DEVICE_INFO;
    if (next instanceof Error) throw next;
    return next;
  }
}

const text = (s: string): DataView => new DataView(new TextEncoder().encode(s).buffer);

export class FakeCharacteristic extends EventTarget {
  value: DataView | null = null;
  readonly written: string[] = [];
  startFails: Error | null = null;
  /** Each write waits for this when set. */
  writeGate: Promise<void> | null = null;
  failNextWrite = false;
  constructor(
    readonly properties: { write: boolean; writeWithoutResponse: boolean },
    private readonly content: string | null = null,
  ) {
    super();
  }
  async startNotifications(): Promise<this> {
    if (this.startFails) throw this.startFails;
    return this;
  }
  async readValue(): Promise<DataView> {
    if (this.content === null) throw new Error('read failed');
    return text(this.content);
  }
  writeValueWithResponse = vi.fn((value: BufferSource) => this.record('with', value));
  writeValueWithoutResponse = vi.fn((value: BufferSource) => this.record('without', value));

  notify(bytes: string): void {
    this.value = text(bytes);
    this.dispatchEvent(new Event('characteristicvaluechanged'));
  }
  listenerCount = 0;
  override addEventListener(...args: Parameters<EventTarget['addEventListener']>): void {
    this.listenerCount++;
    super.addEventListener(...args);
  }
  override removeEventListener(...args: Parameters<EventTarget['removeEventListener']>): void {
    this.listenerCount--;
    super.removeEventListener(...args);
  }

  private async record(kind: string, value: BufferSource): Promise<void> {
    if (this.writeGate) await this.writeGate;
    if (this.failNextWrite) {
      this.failNextWrite = false;
      throw new Error('write failed');
    }
    this.written.push(`${kind}:${new TextDecoder().decode(value)}`);
  }
}

export class FakeGattServer {
  connected = false;
  /** Failures of the next connects, in order (undefined: succeeds). */
  readonly connectFailures: (Error | undefined)[] = [];
  /** When set, connect waits for it. */
  connectGate: Promise<void> | null = null;
  readonly uartWrite = new FakeCharacteristic({ write: true, writeWithoutResponse: true });
  readonly uartNotify = new FakeCharacteristic({ write: false, writeWithoutResponse: false });
  /** Device information texts; null: the service is missing. */
  deviceInformation: Record<string, string> | null = {
    manufacturer_name_string: 'Tarvo\0\0',
    model_number_string: ' TarvoDAQ ',
    hardware_revision_string: 'V4.1.0',
  };
  /** Called while the device information is read (a test may drop the link there). */
  onInfoRead: (() => void) | null = null;
  connects = 0;

  constructor(private readonly device: FakeDevice) {}

  async connect(): Promise<this> {
    this.connects++;
    if (this.connectGate) await this.connectGate;
    const failure = this.connectFailures.shift();
    if (failure) throw failure;
    this.connected = true;
    return this;
  }
  disconnect(): void {
    if (!this.connected) return;
    this.connected = false;
    this.device.dispatchEvent(new Event('gattserverdisconnected'));
  }
  /** The device went out of range. */
  drop(): void {
    this.disconnect();
  }
  async getPrimaryService(service: string) {
    if (service === UART_SERVICE) {
      return {
        getCharacteristic: async (uuid: string) => {
          if (uuid === UART_WRITE_CHARACTERISTIC) return this.uartWrite;
          if (uuid === UART_NOTIFY_CHARACTERISTIC) return this.uartNotify;
          throw new Error(`no characteristic ${uuid}`);
        },
      };
    }
    if (service === 'device_information' && this.deviceInformation) {
      const fields = this.deviceInformation;
      return {
        getCharacteristic: async (name: string) => {
          this.onInfoRead?.();
          if (!(name in fields)) throw new Error(`no characteristic ${name}`);
          return new FakeCharacteristic({ write: false, writeWithoutResponse: false }, fields[name]!);
        },
      };
    }
    throw new Error(`no service ${service}`);
  }
}

export class FakeDevice extends EventTarget implements BluetoothDeviceLike {
  gatt: FakeGattServer | null;
  /** How a watch for advertisements goes: one arrives after `advertiseAfterMs`, none comes, or the watch cannot start; remove `watchAdvertisements` for a platform without it. */
  advertising: 'soon' | 'never' | 'refused' = 'soon';
  advertiseAfterMs = 300;
  watches = 0;
  watchAdvertisements?: (options?: { signal?: AbortSignal }) => Promise<void>;

  constructor(
    readonly id: string,
    readonly name: string | null,
  ) {
    super();
    this.gatt = new FakeGattServer(this);
    this.watchAdvertisements = async (options) => {
      this.watches++;
      if (this.advertising === 'refused') throw new Error('scanning is off');
      if (this.advertising === 'never') return;
      const timer = setTimeout(() => this.dispatchEvent(new Event('advertisementreceived')), this.advertiseAfterMs);
      options?.signal?.addEventListener('abort', () => clearTimeout(timer));
    };
  }
  get server(): FakeGattServer {
    return this.gatt!;
  }
}

/** The platform's client: the chooser answers with `chosen`, or is closed when that is null. */
export class FakeBluetooth implements BluetoothClient {
  chosen: FakeDevice | null;
  permitted: FakeDevice[] = [];
  readonly requests: BluetoothRequestOptions[] = [];
  constructor(device: FakeDevice | null = new FakeDevice('dev-1', 'TarvoDAQ-7F21')) {
    this.chosen = device;
  }
  get device(): FakeDevice {
    return this.chosen!;
  }
  async requestDevice(options: BluetoothRequestOptions): Promise<FakeDevice> {
    this.requests.push(options);
    if (!this.chosen) throw Object.assign(new Error('User cancelled the requestDevice() chooser.'), { name: 'NotFoundError' });
    return this.chosen;
  }
  async getDevices(): Promise<FakeDevice[]> {
    return this.permitted;
  }
}
