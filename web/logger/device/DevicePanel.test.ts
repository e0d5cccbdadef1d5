// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { effectScope, nextTick, reactive } from 'vue';
import DevicePanel from './DevicePanel.vue';
import { BROWSER_TEXT, INSECURE_CONTEXT_TEXT, LINUX_FLAG_TEXT, LOAD_RECORDINGS_TEXT, type BrowserTraits } from './availability';
import { useDaqDevice, type DaqDeviceOptions } from './composables/useDaqDevice';
import { FakeTransport, testDeviceSettings } from './testing';

const SETTINGS = testDeviceSettings();

let wrapper: VueWrapper | null = null;
let scope: ReturnType<typeof effectScope> | null = null;

function render(options: DaqDeviceOptions) {
  scope = effectScope();
  const device = scope.run(() => useDaqDevice(() => reactive(SETTINGS), { loadSimulator: null, ...options }))!;
  wrapper = mount(DevicePanel, { props: { device }, global: { directives: { tooltip: {} } } });
  return { device, wrapper };
}

const buttons = (w: VueWrapper) => w.findAll('button').map((b) => b.text());

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  wrapper?.unmount();
  scope?.stop();
  vi.useRealTimers();
});

describe('DevicePanel without Bluetooth', () => {
  const LINUX_CHROME = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36';
  it.each<[string, BrowserTraits, string]>([
    ['a page that is not secure', { hasBluetooth: false, isSecureContext: false, userAgent: LINUX_CHROME }, INSECURE_CONTEXT_TEXT],
    ['Chrome on Linux', { hasBluetooth: false, isSecureContext: true, userAgent: LINUX_CHROME }, LINUX_FLAG_TEXT],
    [
      'Chrome on Android',
      { hasBluetooth: false, isSecureContext: true, userAgent: 'Mozilla/5.0 (Linux; Android 14) Chrome/126.0 Mobile' },
      BROWSER_TEXT,
    ],
    [
      'the desktop web view',
      { hasBluetooth: false, isSecureContext: true, userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15' },
      BROWSER_TEXT,
    ],
  ])('on %s says why and offers no Connect', (_name, traits, text) => {
    const { wrapper } = render({ traits });
    expect(wrapper.text()).toContain(text);
    expect(wrapper.text()).toContain(LOAD_RECORDINGS_TEXT);
    expect(buttons(wrapper)).toEqual([]);
  });

  it('writes the browser text in full, with the flag address of the one other browser that can', () => {
    expect(BROWSER_TEXT).toBe(
      'Connecting to a TarvoDAQ needs Web Bluetooth, which only Chromium browsers support: Chrome or Edge on desktop, or Chrome on Android. Firefox, Safari and the Kinetrix desktop app cannot connect yet. Brave also needs brave://flags/#brave-web-bluetooth-api enabled.',
    );
  });
});

describe('DevicePanel with Bluetooth', () => {
  it('offers Connect, and Reconnect only for a known device', async () => {
    const transport = new FakeTransport();
    const { wrapper, device } = render({ transport });
    expect(wrapper.get('[data-testid="device-status"]').text()).toBe('Not connected');
    expect(wrapper.find('.battery-ring').text()).toBe('--');
    expect(buttons(wrapper)).toEqual(['Connect']);
    expect(wrapper.text()).toContain('Nothing yet. Messages from the device appear here.');

    transport.answers.push(new Error('GATT operation failed'));
    await wrapper.get('button').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(wrapper.get('[data-testid="device-status"]').text()).toBe('Connection problem');
    expect(wrapper.find('[role="img"][aria-label="GATT operation failed"]').exists()).toBe(true);
    expect(device.hasKnownDevice.value).toBe(false);
  });

  it('shows battery, GPS, live travel, IMU and the log while connected, and the chips of the modes', async () => {
    const transport = new FakeTransport();
    const { wrapper, device } = render({ transport });
    await device.connect();
    transport.send('$FT=2048,RT=1365!$VL=4.08,SAT=7,FIX=1!$AXF=9.81,AYF=0,AZF=0!USB Detected.\n');
    await nextTick();
    const text = wrapper.text();
    expect(wrapper.find('.battery-ring').text()).toBe('92%');
    expect(text).toContain('GPS: fix, 7 satellites');
    expect(wrapper.get('[data-testid="travel-front"]').text()).toBe('Front100.0mm63% - 160mm');
    expect(wrapper.get('[data-testid="travel-shock"]').text()).toBe('Shock25.0mm45% - 55mm');
    expect(text).toContain('Measured from the end of each sensor stroke.');
    expect(wrapper.get('caption').text()).toBe('IMU (g)');
    expect(wrapper.findAll('tbody tr').map((r) => r.text())).toEqual(['Front1.000.000.00', 'Rear------', 'Frame------', 'Handlebar------']);
    expect(wrapper.get('summary').text()).toBe('Device log (2)');
    expect(wrapper.find('details').attributes('open')).toBeUndefined();
    expect(wrapper.findAll('.chips li').map((c) => c.text())).toEqual(['File Transfer Mode']);
    expect(buttons(wrapper)).toEqual(['Disconnect']);

    await vi.advanceTimersByTimeAsync(3000);
    transport.send('USB Removed.\n');
    await vi.advanceTimersByTimeAsync(3000);
    expect(wrapper.findAll('.chips li').map((c) => c.text())).toEqual(['Logging']);
    expect(wrapper.text()).toContain('Measured from the end of each sensor stroke. No telemetry for a few seconds.');
  });

  it('shows the attempts while reconnecting and keeps Disconnect', async () => {
    const transport = new FakeTransport();
    const { wrapper, device } = render({ transport });
    await device.connect();
    transport.emitReconnect({ phase: 'attempt', attempt: 1, maxAttempts: 3 });
    await nextTick();
    expect(wrapper.get('[data-testid="device-status"]').text()).toBe('Reconnecting...');
    expect(wrapper.text()).toContain('Waiting for travel data. No telemetry for a few seconds.');
    expect(wrapper.text()).toContain('GPS: waiting');
    expect(wrapper.get('[data-testid="travel-front"]').text()).toBe('Front--mm--% - 160mm');
    expect(buttons(wrapper)).toEqual(['Disconnect']);
  });
});
