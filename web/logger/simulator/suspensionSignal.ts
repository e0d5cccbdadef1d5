// A synthetic suspension signal for the simulated logger. Each end carries a
// load (rider weight and sway) and follows the terrain under the wheel; the
// sprung body follows the terrain as a damped second-order system, and the
// suspension compresses by load + terrain - body, clamped to 0..1 of travel.
// Terrain, when riding: half-sine bumps and dips at exponential gaps, big
// bumps, jumps with a landing, and road buzz; the rear sees it 0.22 s after
// the front.
import type { DeviceSettings, SimulatorScenario } from '../device/transport';
import { exponential, normal, uniform } from './random';

/** Body natural frequency (Hz) and damping ratio. */
const BODY_HZ = 1.6;
const BODY_DAMPING = 0.55;
const OMEGA = 2 * Math.PI * BODY_HZ;
/** The body is stepped in slices of at most this many seconds. */
const MAX_SLICE_S = 0.0025;
const REAR_DELAY_S = 0.22;
/** Time constants of the load: normally, and while the wheels are in the air. */
const LOAD_TAU_S = 0.35;
const AIR_LOAD_TAU_S = 0.08;
const SAG = { front: 0.25, rear: 0.3 };
const SWAY = { hz: 0.25, share: 0.01, front: 0.7, rear: 1 };
const BUZZ_HZ = [7, 11, 17];
const BUZZ_AMPLITUDE = [0.006, 0.004, 0.0025];
const SMALL_BUMPS = { meanGapS: 0.6, dipShare: 0.3, duration: [0.06, 0.18], amplitude: [0.06, 0.3] } as const;
const BIG_BUMPS = { meanGapS: 7, duration: [0.12, 0.22], amplitude: [0.9, 1.2] } as const;
const JUMPS = { meanGapS: 18, airS: 0.45, duration: [0.14, 0.2], amplitude: [1.0, 1.2] } as const;
/** Sensor offsets at zero compression (mm). */
const SENSOR_OFFSET_MM = { front: 5, rear: 3 };
/** Share of the body's and wheels' acceleration that the IMUs read (m/s² per travel share/s²). */
const IMU_GAIN = 0.16;
const IMU_NOISE = 0.05;
const GRAVITY = 9.81;

type End = 'front' | 'rear';

interface Bump {
  start: number;
  duration: number;
  amplitude: number;
}

interface EndState {
  load: number;
  body: number;
  bodySpeed: number;
  bodyAcceleration: number;
  /** The last two terrain heights, for the wheel's acceleration. */
  terrain: [number, number];
  wheelAcceleration: number;
  buzzPhases: number[];
  compression: number;
}

export interface ImuSample {
  x: number;
  y: number;
  z: number;
}

export class SuspensionSignal {
  private time = 0;
  private scenario: SimulatorScenario;
  private roughness = 0.6;
  private bumps: Bump[] = [];
  private air: { from: number; until: number } | null = null;
  private nextSmall = Infinity;
  private nextBig = Infinity;
  private nextJump = Infinity;
  private readonly ends: Record<End, EndState>;
  /** Largest IMU acceleration per position since the last read. */
  private peaks = { front: 0, rear: 0, frame: 0 };

  constructor(
    private readonly random: () => number,
    scenario: SimulatorScenario,
  ) {
    const end = (): EndState => ({
      load: 0,
      body: 0,
      bodySpeed: 0,
      bodyAcceleration: 0,
      terrain: [0, 0],
      wheelAcceleration: 0,
      buzzPhases: BUZZ_HZ.map(() => 2 * Math.PI * random()),
      compression: 0,
    });
    this.ends = { front: end(), rear: end() };
    this.scenario = scenario;
    if (scenario === 'riding') this.scheduleTerrain();
  }

  setScenario(scenario: SimulatorScenario): void {
    if (scenario === this.scenario) return;
    this.scenario = scenario;
    if (scenario === 'riding') this.scheduleTerrain();
    else {
      this.bumps = [];
      this.air = null;
      this.nextSmall = this.nextBig = this.nextJump = Infinity;
    }
  }

  /** Moves the signal on by `ms`, in slices of at most 2.5 ms. */
  advance(ms: number): void {
    const seconds = ms / 1000;
    const slices = Math.max(1, Math.ceil(seconds / MAX_SLICE_S - 1e-9));
    const dt = seconds / slices;
    for (let i = 0; i < slices; i++) {
      this.time += dt;
      if (this.scenario === 'riding') this.addTerrainEvents();
      this.step('front', this.time, dt);
      this.step('rear', this.time - REAR_DELAY_S, dt);
      this.peaks.front = larger(this.peaks.front, IMU_GAIN * this.ends.front.wheelAcceleration);
      this.peaks.rear = larger(this.peaks.rear, IMU_GAIN * this.ends.rear.wheelAcceleration);
      this.peaks.frame = larger(this.peaks.frame, IMU_GAIN * this.ends.front.bodyAcceleration);
    }
    if (this.scenario === 'riding') {
      this.roughness = Math.min(1, Math.max(0.3, this.roughness + 0.02 * normal(this.random)));
      this.bumps = this.bumps.filter((b) => b.start + b.duration > this.time - REAR_DELAY_S);
    }
  }

  /** Sensor counts of both ends for the current settings, with the sensors' noise. */
  counts(settings: DeviceSettings): { front: number; rear: number } {
    return {
      front: this.count(this.ends.front.compression, SENSOR_OFFSET_MM.front, settings.forkTravel, settings.frontSensorTravel, settings),
      rear: this.count(this.ends.rear.compression, SENSOR_OFFSET_MM.rear, settings.shockTravel, settings.rearSensorTravel, settings),
    };
  }

  /** The IMU readings (m/s²) of front wheel, rear wheel and frame since the last read. */
  readImu(): Record<'front' | 'rear' | 'frame', ImuSample> {
    const sample = (a: number): ImuSample => ({
      x: -0.3 * a + IMU_NOISE * normal(this.random),
      y: IMU_NOISE * normal(this.random),
      z: GRAVITY + a + IMU_NOISE * normal(this.random),
    });
    const read = { front: sample(this.peaks.front), rear: sample(this.peaks.rear), frame: sample(this.peaks.frame) };
    this.peaks = { front: 0, rear: 0, frame: 0 };
    return read;
  }

  private count(compression: number, offsetMm: number, travel: number, sensorTravel: number, settings: DeviceSettings): number {
    const top = 2 ** settings.adcBits - 1;
    let share = (offsetMm + compression * travel) / sensorTravel;
    if (settings.invert) share = 1 - share;
    const noisy = share * top + 1.2 * 2 ** (settings.adcBits - 12) * normal(this.random);
    return Math.min(top, Math.max(0, Math.round(noisy)));
  }

  private scheduleTerrain(): void {
    this.nextSmall = this.time + exponential(this.random, SMALL_BUMPS.meanGapS);
    this.nextBig = this.time + exponential(this.random, BIG_BUMPS.meanGapS);
    this.nextJump = this.time + exponential(this.random, JUMPS.meanGapS);
  }

  private addTerrainEvents(): void {
    const r = this.random;
    while (this.time >= this.nextSmall) {
      const dip = r() < SMALL_BUMPS.dipShare ? -1 : 1;
      this.bumps.push({
        start: this.nextSmall,
        duration: uniform(r, ...SMALL_BUMPS.duration),
        amplitude: dip * uniform(r, ...SMALL_BUMPS.amplitude),
      });
      this.nextSmall += exponential(r, SMALL_BUMPS.meanGapS);
    }
    while (this.time >= this.nextBig) {
      this.bumps.push({ start: this.nextBig, duration: uniform(r, ...BIG_BUMPS.duration), amplitude: uniform(r, ...BIG_BUMPS.amplitude) });
      this.nextBig += exponential(r, BIG_BUMPS.meanGapS);
    }
    while (this.time >= this.nextJump) {
      const until = this.nextJump + JUMPS.airS;
      this.air = { from: this.nextJump, until };
      this.bumps.push({ start: until, duration: uniform(r, ...JUMPS.duration), amplitude: uniform(r, ...JUMPS.amplitude) });
      this.nextJump += JUMPS.airS + exponential(r, JUMPS.meanGapS);
    }
  }

  /** Terrain under an end at time `t` (the rear's t lies 0.22 s back). */
  private terrainAt(state: EndState, t: number): number {
    if (this.scenario !== 'riding') return 0;
    let height = 0;
    for (const b of this.bumps) {
      if (t >= b.start && t <= b.start + b.duration) height += b.amplitude * Math.sin((Math.PI * (t - b.start)) / b.duration);
    }
    for (let k = 0; k < BUZZ_HZ.length; k++) {
      height += this.roughness * BUZZ_AMPLITUDE[k]! * Math.sin(2 * Math.PI * BUZZ_HZ[k]! * t + state.buzzPhases[k]!);
    }
    return height;
  }

  private targetLoad(end: End, t: number): number {
    if (this.scenario === 'unloaded') return 0;
    if (this.air && t >= this.air.from && t < this.air.until) return 0;
    return SAG[end] + SWAY.share * SWAY[end] * Math.sin(2 * Math.PI * SWAY.hz * this.time);
  }

  private step(end: End, t: number, dt: number): void {
    const s = this.ends[end];
    const inAir = !!this.air && t >= this.air.from && t < this.air.until;
    const tau = inAir ? AIR_LOAD_TAU_S : LOAD_TAU_S;
    s.load += (this.targetLoad(end, t) - s.load) * (1 - Math.exp(-dt / tau));

    const terrain = this.terrainAt(s, t);
    s.wheelAcceleration = (terrain - 2 * s.terrain[0] + s.terrain[1]) / (dt * dt);
    s.terrain = [terrain, s.terrain[0]];

    s.bodyAcceleration = OMEGA * OMEGA * (terrain - s.body) - 2 * BODY_DAMPING * OMEGA * s.bodySpeed;
    s.bodySpeed += s.bodyAcceleration * dt;
    s.body += s.bodySpeed * dt;
    s.compression = Math.min(1, Math.max(0, s.load + terrain - s.body));
  }
}

function larger(kept: number, next: number): number {
  return Math.abs(next) > Math.abs(kept) ? next : kept;
}
