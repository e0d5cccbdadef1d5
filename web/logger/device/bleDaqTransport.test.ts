import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ADVERTISEMENT_WAIT_MS,
  BleDaqTransport,
  DISCONNECTED_WHILE_CONNECTING_MESSAGE,
  NO_BLUETOOTH_MESSAGE,
  NO_GATT_MESSAGE,
  NO_KNOWN_DEVICE_MESSAGE,
  NOT_FOUND_NEARBY_MESSAGE,
  SCAN_FAILED_MESSAGE,
  UART_SERVICE,
} from './bleDaqTransport';
import { ConnectCancelledError, NOT_CONNECTED_MESSAGE, type DisconnectReason, type ReconnectReport } from './transport';
import { FakeBluetooth, FakeDevice, deferred } from './testing';

/** A transport on a scripted Bluetooth, with everything it reports. */
function setup(bluetooth = new FakeBluetooth()) {
  const transport = new BleDaqTransport(bluetooth);
  const data: string[] = [];
  const reconnects: ReconnectReport[] = [];
  const disconnects: DisconnectReason[] = [];
  transport.onData((bytes) => data.push(new TextDecoder().decode(bytes)));
  transport.onReconnect((r) => reconnects.push(r));
  transport.onDisconnect((r) => disconnects.push(r));
  const device = bluetooth.chosen ?? new FakeDevice('none', null);
  return { bluetooth, transport, data, reconnects, disconnects, device, server: device.server };
}

const failure = (p: Promise<unknown>) => p.then(() => 'resolved', (e: Error) => e);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('BleDaqTransport connect', () => {
  it('asks the chooser for the UART service or the name, subscribes and reads the device information', async () => {
    const { bluetooth, transport, data, server } = setup();
    const info = await transport.connect();
    expect(bluetooth.requests).toEqual([
      {
        filters: [{ services: [UART_SERVICE] }, { namePrefix: 'TarvoDAQ' }],
        optionalServices: [UART_SERVICE, 'battery_service', 'device_information'],
      },
    ]);
    // Trailing NULs and blanks go; a missing characteristic reads as null.
    expect(info).toEqual({
      id: 'dev-1',
      name: 'TarvoDAQ-7F21',
      manufacturer: 'Tarvo',
      model: 'TarvoDAQ',
      hardwareRevision: 'V4.1.0',
      softwareRevision: null,
    });
    server.uartNotify.notify('$FT=1,RT=2!');
    expect(data).toEqual(['$FT=1,RT=2!']);
    expect(await transport.hasKnownDevice()).toBe(true);
  });

  it('reads all four texts as null without the device information service', async () => {
    const { transport, server } = setup();
    server.deviceInformation = null;
    expect(await transport.connect()).toMatchObject({ manufacturer: null, model: null, hardwareRevision: null, softwareRevision: null });
  });

  it.each([
    ['a closed chooser is a cancel', (b: FakeBluetooth) => void (b.chosen = null), ConnectCancelledError],
    ['a device without GATT server', (b: FakeBluetooth) => void (b.device.gatt = null), NO_GATT_MESSAGE],
  ])('%s', async (_name, arrange, expected) => {
    const { bluetooth, transport } = setup();
    arrange(bluetooth);
    const error = await failure(transport.connect());
    if (typeof expected === 'string') expect(error).toMatchObject({ message: expected });
    else expect(error).toBeInstanceOf(expected);
  });

  it('refuses without a Bluetooth client', async () => {
    const transport = new BleDaqTransport(null);
    expect(await failure(transport.connect())).toMatchObject({ message: NO_BLUETOOTH_MESSAGE });
  });

  describe('a GATT connect that fails', () => {
    it('waits for an advertisement and connects once more', async () => {
      const { transport, device, server } = setup();
      server.connectFailures.push(new Error('Connection attempt failed.'));
      const connecting = transport.connect();
      await vi.advanceTimersByTimeAsync(device.advertiseAfterMs);
      await expect(connecting).resolves.toMatchObject({ id: 'dev-1' });
      expect([device.watches, server.connects]).toEqual([1, 2]);
    });

    it('gives up after 10 s without an advertisement', async () => {
      const { transport, device, server } = setup();
      server.connectFailures.push(new Error('Connection attempt failed.'));
      device.advertising = 'never';
      const connecting = failure(transport.connect());
      await vi.advanceTimersByTimeAsync(ADVERTISEMENT_WAIT_MS - 1);
      expect(server.connects).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(await connecting).toMatchObject({ message: NOT_FOUND_NEARBY_MESSAGE });
    });

    it('says so when the watch cannot start, and passes the failure on where there is no watch', async () => {
      const { transport, device, server } = setup();
      server.connectFailures.push(new Error('first'));
      device.advertising = 'refused';
      expect(await failure(transport.connect())).toMatchObject({ message: SCAN_FAILED_MESSAGE });

      server.connectFailures.push(new Error('Connection attempt failed.'));
      device.watchAdvertisements = undefined;
      expect(await failure(transport.connect())).toMatchObject({ message: 'Connection attempt failed.' });
    });
  });

  it('cleans up a failed subscribe: listener removed, GATT disconnected', async () => {
    const { transport, server } = setup();
    server.uartNotify.startFails = new Error('GATT operation failed');
    expect(await failure(transport.connect())).toMatchObject({ message: 'GATT operation failed' });
    expect(server.uartNotify.listenerCount).toBe(0);
    expect(server.connected).toBe(false);
  });

  it('fails when the device drops while the information is read', async () => {
    const { transport, server, disconnects } = setup();
    server.onInfoRead = () => server.drop();
    expect(await failure(transport.connect())).toMatchObject({ message: DISCONNECTED_WHILE_CONNECTING_MESSAGE });
    expect(disconnects).toEqual([]);
    await expect(transport.write(new Uint8Array([1]))).rejects.toThrow(NOT_CONNECTED_MESSAGE);
  });

  it('a disconnect while connecting cancels the attempt and releases the link', async () => {
    const { transport, server, disconnects } = setup();
    const gate = deferred<void>();
    server.connectGate = gate.promise;
    const connecting = failure(transport.connect());
    await vi.advanceTimersByTimeAsync(0);
    transport.disconnect();
    gate.resolve();
    expect(await connecting).toBeInstanceOf(ConnectCancelledError);
    expect(server.connected).toBe(false);
    expect(server.uartNotify.listenerCount).toBe(0);
    expect(disconnects).toEqual(['user']);
  });

  it('a newer attempt on the same device cancels the older one and keeps the device connected', async () => {
    const { transport, server, data } = setup();
    const gate = deferred<void>();
    server.connectGate = gate.promise;
    const first = failure(transport.connect());
    await vi.advanceTimersByTimeAsync(0);
    server.connectGate = null;
    const second = transport.connect();
    gate.resolve();
    expect(await first).toBeInstanceOf(ConnectCancelledError);
    await expect(second).resolves.toMatchObject({ id: 'dev-1' });
    expect(server.connected).toBe(true);
    server.uartNotify.notify('x');
    expect(data).toEqual(['x']);
  });
});

describe('BleDaqTransport reconnect', () => {
  it('uses the remembered device, else a permitted TarvoDAQ, else a permitted device without a name', async () => {
    const unnamed = new FakeDevice('u', null);
    const named = new FakeDevice('n', 'TarvoDAQ-1');
    const other = new FakeDevice('o', 'Speaker');
    const { bluetooth, transport } = setup(new FakeBluetooth(null));
    expect(await failure(transport.reconnect())).toMatchObject({ message: NO_KNOWN_DEVICE_MESSAGE });
    expect(await transport.hasKnownDevice()).toBe(false);

    bluetooth.permitted = [other, unnamed];
    expect(await transport.hasKnownDevice()).toBe(true);
    bluetooth.permitted = [other, unnamed, named];
    expect(await transport.reconnect()).toMatchObject({ id: 'n' });
    bluetooth.permitted = [unnamed];
    expect(await transport.reconnect()).toMatchObject({ id: 'n' });
  });
});

describe('BleDaqTransport link loss', () => {
  it('tries again after 1, 2 and 4 s and reports the restored link', async () => {
    const { transport, server, reconnects, data } = setup();
    await transport.connect();
    server.connectFailures.push(new Error('out of range'), new Error('out of range'));
    server.drop();
    expect(reconnects).toEqual([{ phase: 'attempt', attempt: 1, maxAttempts: 3 }]);
    await vi.advanceTimersByTimeAsync(999);
    expect(server.connects).toBe(1);
    await vi.advanceTimersByTimeAsync(1); // attempt 1 fails, and its advertisement watch is over after 300 ms
    await vi.advanceTimersByTimeAsync(300);
    expect(server.connects).toBe(3);
    expect(reconnects.at(-1)).toEqual({ phase: 'attempt', attempt: 2, maxAttempts: 3 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(reconnects.at(-1)).toMatchObject({ phase: 'restored', info: { id: 'dev-1' } });
    expect(reconnects.map((r) => r.phase)).toEqual(['attempt', 'attempt', 'restored']);
    server.uartNotify.notify('again');
    expect(data).toEqual(['again']);
  });

  it('reports "lost" after three failed attempts', async () => {
    const { transport, server, device, reconnects, disconnects } = setup();
    await transport.connect();
    device.watchAdvertisements = undefined;
    server.connectFailures.push(...Array.from({ length: 3 }, () => new Error('out of range')));
    server.drop();
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 3999);
    expect(disconnects).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reconnects.map((r) => (r.phase === 'attempt' ? r.attempt : r.phase))).toEqual([1, 2, 3]);
    expect(disconnects).toEqual(['lost']);
  });

  it('a disconnect during the attempts ends them silently', async () => {
    const { transport, server, reconnects, disconnects } = setup();
    await transport.connect();
    server.drop();
    transport.disconnect();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reconnects).toHaveLength(1);
    expect(disconnects).toEqual(['user']);
    expect(server.connects).toBe(1);
  });
});

describe('BleDaqTransport write', () => {
  it('chains writes, prefers write-without-response and goes on after a failed one', async () => {
    const { transport, server } = setup();
    await transport.connect();
    const gate = deferred<void>();
    server.uartWrite.writeGate = gate.promise;
    server.uartWrite.failNextWrite = true;
    const enc = (s: string) => new TextEncoder().encode(s);
    const writes = [transport.write(enc('!A$')), transport.write(enc('!B$')), transport.write(enc('!C$'))];
    await vi.advanceTimersByTimeAsync(0);
    expect(server.uartWrite.writeValueWithoutResponse).toHaveBeenCalledTimes(1);
    gate.resolve();
    expect(await Promise.allSettled(writes)).toMatchObject([{ status: 'rejected' }, { status: 'fulfilled' }, { status: 'fulfilled' }]);
    expect(server.uartWrite.written).toEqual(['without:!B$', 'without:!C$']);

    (server.uartWrite.properties as { writeWithoutResponse: boolean }).writeWithoutResponse = false;
    await transport.write(enc('!D$'));
    expect(server.uartWrite.written.at(-1)).toBe('with:!D$');
  });

  it('refuses without a link, and drops pending writes with the link', async () => {
    const { transport, server } = setup();
    await expect(transport.write(new Uint8Array([1]))).rejects.toThrow(NOT_CONNECTED_MESSAGE);
    await transport.connect();
    const gate = deferred<void>();
    server.uartWrite.writeGate = gate.promise;
    const first = transport.write(new Uint8Array([0x41]));
    const pending = transport.write(new Uint8Array([0x42]));
    await vi.advanceTimersByTimeAsync(0);
    transport.disconnect();
    gate.resolve();
    await first;
    await expect(pending).rejects.toThrow(NOT_CONNECTED_MESSAGE);
    expect(server.uartWrite.written).toEqual(['without:A']);
  });
});
