// The simulated TarvoDAQ and its window: loaded on demand by development builds only.
export { SimulatedDaqTransport, SIMULATED_DEVICE_INFO, createSimulator, type SimulatorOptions } from './simulatedDaqTransport';
export { default as SimulatorWindow } from './SimulatorWindow.vue';
