// The live TarvoDAQ: Bluetooth transport, telemetry parser, live model and the Device tab.
export { default as DevicePanel } from './DevicePanel.vue';
export { default as DeviceSimulator } from './DeviceSimulator.vue';
export { useDaqDevice, type DaqDevice, type DaqDeviceOptions, type DeviceState, type DeviceMode } from './composables/useDaqDevice';
export { BleDaqTransport } from './bleDaqTransport';
export { TelemetryParser, type TelemetryEvent, type ImuPosition } from './telemetryParser';
export { bluetoothUnavailableReason, type BluetoothUnavailableReason } from './availability';
export * from './transport';
