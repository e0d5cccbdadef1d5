// A TarvoDAQ that lives in the page: it speaks the logger's text protocol
// through the transport operations, fed by a synthetic suspension signal, and
// has controls to provoke link loss, failed connects, a low battery, USB mode
// and logging. A development aid only.
import {
  ConnectCancelledError,
  NOT_CONNECTED_MESSAGE,
  TransportCallbacks,
  runReconnectLoop,
  sleep,
  type DaqSimulator,
  type DeviceInfo,
  type DeviceSettingsSource,
  type SimulatorScenario,
  type SimulatorState,
} from '../device/transport';
import { mulberry32 } from './random';
import { SuspensionSignal } from './suspensionSignal';

export const SIMULATED_DEVICE_INFO: DeviceInfo = {
  id: 'TarvoDAQ-simulator',
  name: 'TarvoDAQ Simulator',
  manufacturer: 'Kinetrix',
  model: 'TarvoDAQ',
  hardwareRevision: 'V4.1.0',
  softwareRevision: 'V0.0.1',
};

export const DEFAULT_SEED = 24301;
/** The chunking generator's seed is the signal's seed XOR this. */
const CHUNK_SEED_MIX = 2654435769;
export const CONNECT_DELAY_MS = 800;
export const TICK_MS = 15;
export const IMU_PERIOD_MS = 250;
export const POWER_PERIOD_MS = 2000;
export const COMMAND_LATENCY_MS = 30;
export const DEFAULT_DROP_MS = 2500;
const PIECE_BYTES = { min: 20, max: 64 };
const BATTERY = { full: 4.08, low: 3.74, empty: 3.6, drainPerPeriod: 0.0006 };
const SATELLITES = { max: 9, forFix: 4 };
export const CONNECTION_FAILED_MESSAGE = 'Connection attempt failed.';

type Phase = 'idle' | 'connecting' | 'connected' | 'reconnecting';

export interface SimulatorOptions {
  seed?: number;
  scenario?: SimulatorScenario;
  connectDelayMs?: number;
}

export class SimulatedDaqTransport extends TransportCallbacks implements DaqSimulator {
  private readonly stateListeners = new Set<(state: SimulatorState) => void>();
  private readonly state: SimulatorState;
  private readonly signal: SuspensionSignal;
  private readonly chunkRandom: () => number;
  private readonly connectDelayMs: number;
  private phase: Phase = 'idle';
  private generation = 0;
  private known = false;
  private streamTimer: ReturnType<typeof setInterval> | undefined;
  private sinceImuMs = 0;
  private sincePowerMs = 0;
  private satellites = 0;
  private pending = '';
  private commandText = '';

  constructor(
    private readonly settings: DeviceSettingsSource,
    options: SimulatorOptions = {},
  ) {
    super();
    const seed = options.seed ?? DEFAULT_SEED;
    const scenario = options.scenario ?? 'unloaded';
    this.signal = new SuspensionSignal(mulberry32(seed), scenario);
    this.chunkRandom = mulberry32((seed ^ CHUNK_SEED_MIX) >>> 0);
    this.connectDelayMs = options.connectDelayMs ?? CONNECT_DELAY_MS;
    this.state = {
      scenario,
      firmware: 'stream',
      usbCable: false,
      failNextConnect: false,
      outOfRange: false,
      batteryVolts: BATTERY.full,
    };
  }

  async connect(): Promise<DeviceInfo> {
    this.stopStreaming();
    const generation = ++this.generation;
    this.phase = 'connecting';
    await sleep(this.connectDelayMs);
    if (generation !== this.generation) throw new ConnectCancelledError();
    if (!this.reachable()) {
      this.phase = 'idle';
      throw new DOMException(CONNECTION_FAILED_MESSAGE, 'NetworkError');
    }
    this.known = true;
    this.phase = 'connected';
    this.startStreaming();
    this.print('BT Serial On');
    return { ...SIMULATED_DEVICE_INFO };
  }

  reconnect(): Promise<DeviceInfo> {
    return this.connect();
  }

  async hasKnownDevice(): Promise<boolean> {
    return this.known;
  }

  disconnect(): void {
    const was = this.phase;
    this.generation++;
    this.stopStreaming();
    this.phase = 'idle';
    if (was !== 'idle') this.emitDisconnect('user');
  }

  /** Takes commands framed the other way round from telemetry: "!SC1$" is the command SC1. */
  async write(bytes: Uint8Array): Promise<void> {
    if (this.phase !== 'connected') throw new Error(NOT_CONNECTED_MESSAGE);
    this.commandText += String.fromCharCode(...bytes);
    for (;;) {
      const bang = this.commandText.indexOf('!');
      if (bang < 0) {
        this.commandText = '';
        return;
      }
      this.commandText = this.commandText.slice(bang);
      const dollar = this.commandText.indexOf('$');
      if (dollar < 0) return;
      const command = this.commandText.slice(this.commandText.lastIndexOf('!', dollar) + 1, dollar);
      this.commandText = this.commandText.slice(dollar + 1);
      const generation = this.generation;
      setTimeout(() => {
        if (generation === this.generation) this.runCommand(command);
      }, COMMAND_LATENCY_MS);
    }
  }

  onStateChange(callback: (state: SimulatorState) => void): () => void {
    this.stateListeners.add(callback);
    return () => void this.stateListeners.delete(callback);
  }

  getState(): SimulatorState {
    return { ...this.state };
  }

  setScenario(scenario: SimulatorScenario): void {
    this.signal.setScenario(scenario);
    this.change({ scenario });
  }

  /** Takes the logger out of range for `ms`; the link then tries to come back as a real one does. */
  dropConnection(ms = DEFAULT_DROP_MS): void {
    if (this.phase !== 'connected') return;
    this.change({ outOfRange: true });
    setTimeout(() => this.change({ outOfRange: false }), ms);
    this.phase = 'reconnecting';
    this.stopStreaming();
    const generation = ++this.generation;
    void runReconnectLoop(
      (report) => this.emitReconnect(report),
      () => generation === this.generation,
      async () => {
        if (!this.reachable()) throw new DOMException(CONNECTION_FAILED_MESSAGE, 'NetworkError');
        this.phase = 'connected';
        this.startStreaming();
        return { ...SIMULATED_DEVICE_INFO };
      },
      () => {
        this.phase = 'idle';
        this.emitDisconnect('lost');
      },
    );
  }

  failNextConnect(): void {
    this.change({ failNextConnect: true });
  }

  setBatteryLow(): void {
    this.change({ batteryVolts: BATTERY.low });
  }

  setUsbCable(on: boolean): void {
    this.print(on ? 'USB Detected.' : 'USB Removed.');
    this.change({ usbCable: on, firmware: on ? 'usb' : 'stream' });
  }

  toggleLogging(): void {
    if (this.state.firmware === 'logging') {
      this.print('Done logging');
      this.change({ firmware: 'stream' });
    } else if (this.state.firmware === 'stream') {
      this.change({ firmware: 'logging' });
    }
  }

  /** In range and not set to fail; a set failure is used up. */
  private reachable(): boolean {
    if (this.state.outOfRange) return false;
    if (this.state.failNextConnect) {
      this.change({ failNextConnect: false });
      return false;
    }
    return true;
  }

  private runCommand(command: string): void {
    if (command === 'SC0') {
      if (this.state.firmware === 'logging') this.print('Done logging');
      this.change({ firmware: 'stream' });
    } else if (command === 'SC1') {
      this.change({ firmware: 'usb' });
    } else {
      this.print('Invalid State');
    }
  }

  private change(part: Partial<SimulatorState>): void {
    Object.assign(this.state, part);
    const state = this.getState();
    for (const callback of [...this.stateListeners]) callback(state);
  }

  private print(line: string): void {
    this.pending += `${line}\r\n`;
  }

  private startStreaming(): void {
    this.stopStreaming();
    this.pending = '';
    this.streamTimer = setInterval(() => this.tick(), TICK_MS);
  }

  private stopStreaming(): void {
    clearInterval(this.streamTimer);
    this.streamTimer = undefined;
  }

  private tick(): void {
    this.signal.advance(TICK_MS);
    const streaming = this.state.firmware === 'stream';
    if (streaming) {
      const counts = this.signal.counts(this.settings());
      this.print(`$FT=${counts.front},RT=${counts.rear}!`);
    }
    this.sinceImuMs += TICK_MS;
    if (this.sinceImuMs >= IMU_PERIOD_MS) {
      this.sinceImuMs -= IMU_PERIOD_MS;
      if (streaming) {
        const imu = this.signal.readImu();
        for (const [letter, a] of [['F', imu.front], ['R', imu.rear], ['B', imu.frame]] as const) {
          this.print(`$AX${letter}=${a.x.toFixed(2)},AY${letter}=${a.y.toFixed(2)},AZ${letter}=${a.z.toFixed(2)}!`);
        }
      }
    }
    this.sincePowerMs += TICK_MS;
    if (this.sincePowerMs >= POWER_PERIOD_MS) {
      this.sincePowerMs -= POWER_PERIOD_MS;
      this.satellites = Math.min(SATELLITES.max, this.satellites + 1);
      this.change({ batteryVolts: Math.max(BATTERY.empty, this.state.batteryVolts - BATTERY.drainPerPeriod) });
      if (streaming) {
        const fix = this.satellites >= SATELLITES.forFix ? 1 : 0;
        this.print(`$VL=${this.state.batteryVolts.toFixed(2)},SAT=${this.satellites},FIX=${fix}!`);
      }
    }
    this.flush();
  }

  /** Hands the pending text out in pieces of 20 to 64 bytes, as notifications come. */
  private flush(): void {
    if (!this.pending) return;
    const bytes = Uint8Array.from(this.pending, (c) => c.charCodeAt(0) & 0xff);
    this.pending = '';
    for (let at = 0; at < bytes.length; ) {
      const size = PIECE_BYTES.min + Math.floor(this.chunkRandom() * (PIECE_BYTES.max - PIECE_BYTES.min + 1));
      this.emitData(bytes.slice(at, at + size));
      at += size;
    }
  }
}

export function createSimulator(settings: DeviceSettingsSource): SimulatedDaqTransport {
  return new SimulatedDaqTransport(settings);
}
