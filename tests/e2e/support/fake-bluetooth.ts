// A Bluetooth LE client with one TarvoDAQ, installed into the page by an init
// script: it streams moving travel, a 4.08 V battery and one IMU, and
// window.__fakeBluetooth.drop() takes the device out of range for a moment.
// logging(true) has it record to its card, which pauses the telemetry, and
// logging(false) stops that with "Done logging"; connected() tells whether a
// page holds its link.
export function installFakeBluetooth(): void {
  const UART = '6e400001-b5a3-f393-e0a9-e50e24dcca9e';
  const WRITE = '6e400002-b5a3-f393-e0a9-e50e24dcca9e';
  const encoder = new TextEncoder();
  const view = (text: string) => new DataView(encoder.encode(text).buffer);

  class Characteristic extends EventTarget {
    value: DataView | null = null;
    constructor(readonly properties = { write: false, writeWithoutResponse: false }) {
      super();
    }
    async startNotifications() {
      return this;
    }
    async writeValueWithoutResponse() {}
  }

  const notify = new Characteristic();
  const write = new Characteristic({ write: true, writeWithoutResponse: true });
  const device = Object.assign(new EventTarget(), { id: 'fake-tarvodaq', name: 'TarvoDAQ-E2E' });
  let timer: ReturnType<typeof setInterval> | undefined;
  let tick = 0;
  let logging = false;

  function send(text: string): void {
    notify.value = view(text);
    notify.dispatchEvent(new Event('characteristicvaluechanged'));
  }

  const server = {
    connected: false,
    async connect() {
      server.connected = true;
      clearInterval(timer);
      timer = setInterval(() => {
        if (logging) return;
        tick++;
        const front = Math.round(3000 + 900 * Math.sin(tick / 6));
        const rear = Math.round(3000 + 600 * Math.cos(tick / 6));
        send(`$FT=${front},RT=${rear}!\r\n`);
        if (tick % 10 === 0) send('$VL=4.08,SAT=7,FIX=1!\r\n$AXF=0.50,AYF=0.00,AZF=9.81!\r\n');
      }, 40);
      return server;
    },
    disconnect() {
      if (!server.connected) return;
      server.connected = false;
      clearInterval(timer);
      device.dispatchEvent(new Event('gattserverdisconnected'));
    },
    async getPrimaryService(service: string) {
      if (service === UART) return { getCharacteristic: async (uuid: string) => (uuid === WRITE ? write : notify) };
      if (service === 'device_information') {
        const texts: Record<string, string> = { model_number_string: 'TarvoDAQ', manufacturer_name_string: 'Tarvo' };
        return {
          getCharacteristic: async (name: string) => ({ readValue: async () => view(texts[name] ?? '') }),
        };
      }
      throw new DOMException('No such service', 'NotFoundError');
    },
  };
  Object.assign(device, { gatt: server });

  Object.defineProperty(navigator, 'bluetooth', {
    configurable: true,
    value: { requestDevice: async () => device, getDevices: async () => [] },
  });
  Object.assign(window, {
    __fakeBluetooth: {
      drop: () => server.disconnect(),
      logging: (on: boolean) => {
        if (logging && !on) send('Done logging\r\n');
        logging = on;
      },
      connected: () => server.connected,
    },
  });
}

/** Takes Web Bluetooth away, as browsers without it have none. */
export function removeBluetooth(): void {
  Object.defineProperty(Navigator.prototype, 'bluetooth', { configurable: true, get: () => undefined });
  Object.defineProperty(navigator, 'bluetooth', { configurable: true, get: () => undefined });
}
