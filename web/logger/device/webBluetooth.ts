// The part of the platform's Bluetooth LE client that the transport uses. The
// page's type library has no Web Bluetooth, and tests hand in a scripted one.

export type BluetoothServiceName = string;

export interface BluetoothRequestOptions {
  filters: ({ services: BluetoothServiceName[] } | { namePrefix: string })[];
  optionalServices: BluetoothServiceName[];
}

export interface BluetoothClient {
  requestDevice(options: BluetoothRequestOptions): Promise<BluetoothDeviceLike>;
  /** Devices the user permitted before; missing on some platforms. */
  getDevices?(): Promise<BluetoothDeviceLike[]>;
}

export interface BluetoothDeviceLike extends EventTarget {
  readonly id: string;
  readonly name?: string | null;
  readonly gatt?: GattServerLike | null;
  /** Listens for the device's advertisements until the signal aborts; missing on some platforms. */
  watchAdvertisements?(options?: { signal?: AbortSignal }): Promise<void>;
}

export interface GattServerLike {
  readonly connected: boolean;
  connect(): Promise<GattServerLike>;
  disconnect(): void;
  getPrimaryService(service: BluetoothServiceName): Promise<GattServiceLike>;
}

export interface GattServiceLike {
  getCharacteristic(characteristic: string): Promise<GattCharacteristicLike>;
}

export interface GattCharacteristicLike extends EventTarget {
  readonly properties: { readonly write: boolean; readonly writeWithoutResponse: boolean };
  readonly value?: DataView | null;
  startNotifications(): Promise<unknown>;
  readValue(): Promise<DataView>;
  writeValueWithResponse?(value: BufferSource): Promise<void>;
  writeValueWithoutResponse?(value: BufferSource): Promise<void>;
  writeValue?(value: BufferSource): Promise<void>;
}

/** The platform's client, where the page has one. */
export function platformBluetooth(): BluetoothClient | null {
  const bluetooth = (globalThis.navigator as { bluetooth?: BluetoothClient } | undefined)?.bluetooth;
  return bluetooth && typeof bluetooth.requestDevice === 'function' ? bluetooth : null;
}
