// The TarvoDAQ over Bluetooth LE: a UART-style GATT service whose
// notifications carry the telemetry text and whose write characteristic takes
// commands. Every connect takes a new generation; a step that finds a newer
// generation gives its link up, so late results of a replaced attempt are
// harmless.
import {
  ConnectCancelledError,
  DEVICE_NAME_PREFIX,
  NOT_CONNECTED_MESSAGE,
  TransportCallbacks,
  runReconnectLoop,
  type DaqTransport,
  type DeviceInfo,
} from './transport';
import type { BluetoothClient, BluetoothDeviceLike, GattCharacteristicLike, GattServerLike } from './webBluetooth';

export const UART_SERVICE = '6e400001-b5a3-f393-e0a9-e50e24dcca9e';
export const UART_WRITE_CHARACTERISTIC = '6e400002-b5a3-f393-e0a9-e50e24dcca9e';
export const UART_NOTIFY_CHARACTERISTIC = '6e400003-b5a3-f393-e0a9-e50e24dcca9e';

/** How long a device that refused the connection is looked for before giving up. */
export const ADVERTISEMENT_WAIT_MS = 10_000;

export const NO_BLUETOOTH_MESSAGE = 'Web Bluetooth is not available in this browser';
export const NO_GATT_MESSAGE = 'This Bluetooth device has no GATT server';
export const NOT_FOUND_NEARBY_MESSAGE = 'The TarvoDAQ was not found nearby. Check that it is powered on.';
export const SCAN_FAILED_MESSAGE = 'Could not scan for the TarvoDAQ';
export const DISCONNECTED_WHILE_CONNECTING_MESSAGE = 'The TarvoDAQ disconnected while connecting';
export const NO_KNOWN_DEVICE_MESSAGE = 'No previously connected TarvoDAQ was found. Use Connect instead.';

const DEVICE_INFORMATION_SERVICE = 'device_information';
const DEVICE_INFORMATION_FIELDS: [keyof Omit<DeviceInfo, 'id' | 'name'>, string][] = [
  ['manufacturer', 'manufacturer_name_string'],
  ['model', 'model_number_string'],
  ['hardwareRevision', 'hardware_revision_string'],
  ['softwareRevision', 'software_revision_string'],
];

interface Link {
  server: GattServerLike;
  write: GattCharacteristicLike;
  notify: GattCharacteristicLike;
  onValue: (event: Event) => void;
}

type Phase = 'idle' | 'connecting' | 'connected' | 'reconnecting';

export class BleDaqTransport extends TransportCallbacks implements DaqTransport {
  private generation = 0;
  private phase: Phase = 'idle';
  private device: BluetoothDeviceLike | null = null;
  private link: Link | null = null;
  private writeTail: Promise<unknown> = Promise.resolve();
  private advertisementWatch: AbortController | null = null;
  private readonly onGattDisconnected = (): void => this.linkLost();

  constructor(private readonly bluetooth: BluetoothClient | null) {
    super();
  }

  async connect(): Promise<DeviceInfo> {
    const bluetooth = this.requireBluetooth();
    let device: BluetoothDeviceLike;
    try {
      device = await bluetooth.requestDevice({
        filters: [{ services: [UART_SERVICE] }, { namePrefix: DEVICE_NAME_PREFIX }],
        optionalServices: [UART_SERVICE, 'battery_service', DEVICE_INFORMATION_SERVICE],
      });
    } catch (error) {
      if ((error as { name?: unknown } | null)?.name === 'NotFoundError') throw new ConnectCancelledError();
      throw error;
    }
    return this.attach(device);
  }

  async reconnect(): Promise<DeviceInfo> {
    this.requireBluetooth();
    const device = this.device ?? (await this.permittedDevice());
    if (!device) throw new Error(NO_KNOWN_DEVICE_MESSAGE);
    return this.attach(device);
  }

  async hasKnownDevice(): Promise<boolean> {
    return this.device !== null || (await this.permittedDevice()) !== null;
  }

  disconnect(): void {
    const was = this.phase;
    this.nextGeneration();
    this.phase = 'idle';
    this.closeLink();
    if (was !== 'idle') this.emitDisconnect('user');
  }

  /** Writes run one after another; a failed write does not stop the next. */
  write(bytes: Uint8Array): Promise<void> {
    const link = this.link;
    if (!link) return Promise.reject(new Error(NOT_CONNECTED_MESSAGE));
    const run = this.writeTail.then(() => {
      if (this.link !== link) throw new Error(NOT_CONNECTED_MESSAGE);
      return writeValue(link.write, bytes);
    });
    this.writeTail = run.catch(() => undefined);
    return run;
  }

  private requireBluetooth(): BluetoothClient {
    if (!this.bluetooth) throw new Error(NO_BLUETOOTH_MESSAGE);
    return this.bluetooth;
  }

  /** The first permitted device named like a TarvoDAQ, else the first without a name. */
  private async permittedDevice(): Promise<BluetoothDeviceLike | null> {
    const devices = (await this.bluetooth?.getDevices?.()) ?? [];
    return devices.find((d) => d.name?.startsWith(DEVICE_NAME_PREFIX)) ?? devices.find((d) => !d.name) ?? null;
  }

  private nextGeneration(): number {
    this.generation++;
    this.advertisementWatch?.abort();
    return this.generation;
  }

  private async attach(device: BluetoothDeviceLike): Promise<DeviceInfo> {
    const generation = this.nextGeneration();
    this.phase = 'connecting';
    this.closeLink();
    this.device?.removeEventListener('gattserverdisconnected', this.onGattDisconnected);
    this.device = device;
    device.addEventListener('gattserverdisconnected', this.onGattDisconnected);
    try {
      return await this.establish(device, generation);
    } catch (error) {
      // A replaced attempt leaves the phase to the newer one.
      if (generation === this.generation) {
        this.phase = 'idle';
        this.closeLink();
      }
      throw error;
    }
  }

  /** Opens the link, subscribes and reads the device information; answers with the link connected. */
  private async establish(device: BluetoothDeviceLike, generation: number): Promise<DeviceInfo> {
    const server = device.gatt;
    if (!server) throw new Error(NO_GATT_MESSAGE);
    await this.connectServer(device, server, generation);
    this.ensureCurrent(generation, device);
    const link = await this.subscribe(server, generation);
    this.ensureCurrent(generation, device, link);
    this.link = link;
    this.writeTail = Promise.resolve();
    const info = await readDeviceInfo(device, server);
    this.ensureCurrent(generation, device, link);
    if (!server.connected) {
      this.closeLink();
      throw new Error(DISCONNECTED_WHILE_CONNECTING_MESSAGE);
    }
    this.phase = 'connected';
    return info;
  }

  /** Connects the GATT server; when it refuses, waits for one advertisement of the device and tries once more. */
  private async connectServer(device: BluetoothDeviceLike, server: GattServerLike, generation: number): Promise<void> {
    try {
      await server.connect();
    } catch (error) {
      if (typeof device.watchAdvertisements !== 'function') throw error;
      this.ensureCurrent(generation, device);
      await this.waitForAdvertisement(device);
      this.ensureCurrent(generation, device);
      await server.connect();
    }
  }

  private waitForAdvertisement(device: BluetoothDeviceLike): Promise<void> {
    const watch = new AbortController();
    this.advertisementWatch = watch;
    return new Promise<void>((resolve, reject) => {
      let done = false;
      const finish = (error?: Error): void => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        device.removeEventListener('advertisementreceived', onAdvertisement);
        if (this.advertisementWatch === watch) this.advertisementWatch = null;
        watch.abort();
        if (error) reject(error);
        else resolve();
      };
      const onAdvertisement = (): void => finish();
      const timer = setTimeout(() => finish(new Error(NOT_FOUND_NEARBY_MESSAGE)), ADVERTISEMENT_WAIT_MS);
      watch.signal.addEventListener('abort', () => finish(new ConnectCancelledError()));
      device.addEventListener('advertisementreceived', onAdvertisement);
      Promise.resolve()
        .then(() => device.watchAdvertisements!({ signal: watch.signal }))
        .catch(() => finish(new Error(SCAN_FAILED_MESSAGE)));
    });
  }

  /** UART characteristics and notifications; a failure removes the listener and disconnects. */
  private async subscribe(server: GattServerLike, generation: number): Promise<Link> {
    let notify: GattCharacteristicLike | null = null;
    const onValue = (event: Event): void => {
      const view = (event.target as GattCharacteristicLike | null)?.value;
      if (!view || generation !== this.generation) return;
      this.emitData(new Uint8Array(view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength)));
    };
    try {
      const service = await server.getPrimaryService(UART_SERVICE);
      const write = await service.getCharacteristic(UART_WRITE_CHARACTERISTIC);
      notify = await service.getCharacteristic(UART_NOTIFY_CHARACTERISTIC);
      notify.addEventListener('characteristicvaluechanged', onValue);
      await notify.startNotifications();
      return { server, write, notify, onValue };
    } catch (error) {
      notify?.removeEventListener('characteristicvaluechanged', onValue);
      if (server.connected) server.disconnect();
      throw error;
    }
  }

  /**
   * A replaced attempt gives its link up (leaving the device connected when a
   * newer attempt uses it again) and ends as cancelled.
   */
  private ensureCurrent(generation: number, device: BluetoothDeviceLike, link?: Link): void {
    if (generation === this.generation) return;
    link?.notify.removeEventListener('characteristicvaluechanged', link.onValue);
    const inUse = this.device === device && this.phase !== 'idle';
    if (!inUse && device.gatt?.connected) device.gatt.disconnect();
    throw new ConnectCancelledError();
  }

  /** Removes the link's listener, drops pending writes and disconnects GATT when connected. */
  private closeLink(): void {
    const link = this.link;
    this.link = null;
    this.writeTail = Promise.resolve();
    link?.notify.removeEventListener('characteristicvaluechanged', link.onValue);
    const server = this.device?.gatt;
    if (server?.connected) server.disconnect();
  }

  private linkLost(): void {
    if (this.phase !== 'connected' || !this.device) return;
    const device = this.device;
    this.closeLink();
    this.phase = 'reconnecting';
    const generation = this.nextGeneration();
    void runReconnectLoop(
      (report) => this.emitReconnect(report),
      () => generation === this.generation,
      () => this.establish(device, generation),
      () => {
        this.phase = 'idle';
        this.closeLink();
        this.emitDisconnect('lost');
      },
    );
  }
}

function writeValue(characteristic: GattCharacteristicLike, bytes: Uint8Array): Promise<void> {
  const data = new Uint8Array(bytes);
  if (characteristic.properties.writeWithoutResponse && characteristic.writeValueWithoutResponse) {
    return characteristic.writeValueWithoutResponse(data);
  }
  if (characteristic.writeValueWithResponse) return characteristic.writeValueWithResponse(data);
  if (characteristic.writeValue) return characteristic.writeValue(data);
  return Promise.reject(new Error('The TarvoDAQ does not accept writes'));
}

async function readDeviceInfo(device: BluetoothDeviceLike, server: GattServerLike): Promise<DeviceInfo> {
  const info: DeviceInfo = {
    id: device.id,
    name: device.name || null,
    manufacturer: null,
    model: null,
    hardwareRevision: null,
    softwareRevision: null,
  };
  let service;
  try {
    service = await server.getPrimaryService(DEVICE_INFORMATION_SERVICE);
  } catch {
    return info;
  }
  for (const [field, characteristic] of DEVICE_INFORMATION_FIELDS) {
    try {
      info[field] = deviceText(await (await service.getCharacteristic(characteristic)).readValue());
    } catch {
      info[field] = null;
    }
  }
  return info;
}

/** UTF-8 text without trailing NUL bytes and blanks; empty gives null. */
function deviceText(view: DataView): string | null {
  const text = new TextDecoder('utf-8').decode(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));
  return text.replace(/\0+$/, '').trim() || null;
}
