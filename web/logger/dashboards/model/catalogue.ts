// Every channel a plot can show: its key (the engine's channel key), label,
// unit, group and the decimals it is shown with; and the families of channels
// each kind of list offers.
export type ChannelGroup = 'time' | 'travel' | 'velocity' | 'imu' | 'gps' | 'brake' | 'raw';

export interface ChannelInfo {
  key: string;
  label: string;
  unit: string;
  group: ChannelGroup;
  precision: number;
}

const entry = (key: string, label: string, unit: string, group: ChannelGroup, precision: number): ChannelInfo => ({
  key,
  label,
  unit,
  group,
  precision,
});

const IMU_POSITIONS = [
  ['front', 'Front'],
  ['rear', 'Rear'],
  ['frame', 'Frame'],
  ['bar', 'Handlebar'],
] as const;
const AXES = ['x', 'y', 'z'] as const;

const imuEntries = (prefix: 'acc' | 'gyro', label: string, unit: string): ChannelInfo[] =>
  IMU_POSITIONS.flatMap(([pos, name]) =>
    AXES.map((axis) => entry(`${prefix}_${pos}_${axis}`, `${label} ${axis.toUpperCase()} ${name}`, unit, 'imu', 1)),
  );

export const CHANNEL_CATALOGUE: readonly ChannelInfo[] = Object.freeze([
  entry('time', 'Time', 's', 'time', 4),
  entry('front_raw', 'Front Raw', 'mm', 'travel', 2),
  entry('front_filtered', 'Front Filtered', 'mm', 'travel', 2),
  entry('rear_raw', 'Rear Raw', 'mm', 'travel', 2),
  entry('rear_filtered', 'Rear Filtered', 'mm', 'travel', 2),
  entry('shock_raw', 'Shock Raw', 'mm', 'travel', 2),
  entry('shock_filtered', 'Shock Filtered', 'mm', 'travel', 2),
  entry('balance', 'Rear Travel Bias', '%', 'travel', 1),
  entry('front_speed', 'Front Shaft Velocity', 'mm/s', 'velocity', 2),
  entry('rear_speed', 'Rear Wheel Velocity', 'mm/s', 'velocity', 2),
  entry('shock_speed', 'Shock Shaft Velocity', 'mm/s', 'velocity', 2),
  ...imuEntries('acc', 'Acc.', 'g'),
  ...imuEntries('gyro', 'Gyro', 'rad/s'),
  entry('harsh_bar', 'Harshness Bar', 'g', 'imu', 2),
  entry('harsh_frame', 'Harshness Frame', 'g', 'imu', 2),
  entry('lat_g', 'Lateral g', 'g', 'imu', 2),
  entry('long_g', 'Longitudinal g', 'g', 'imu', 2),
  entry('pitch_rate', 'Pitch rate', '°/s', 'imu', 1),
  entry('roll_rate', 'Roll rate', '°/s', 'imu', 1),
  entry('gps_speed', 'GPS Speed', 'km/h', 'gps', 1),
  entry('gps_lat', 'Latitude', 'deg', 'gps', 7),
  entry('gps_long', 'Longitude', 'deg', 'gps', 7),
  entry('distance', 'Distance', 'm', 'gps', 1),
  entry('brake_front', 'Front Brake', '', 'brake', 0),
  entry('brake_rear', 'Rear Brake', '', 'brake', 0),
  entry('front_disp', 'Front Sensor (ADC)', 'counts', 'raw', 0),
  entry('rear_disp', 'Rear Sensor (ADC)', 'counts', 'raw', 0),
  entry('brake_1', 'Brake 1', 'counts', 'raw', 0),
  entry('brake_2', 'Brake 2', 'counts', 'raw', 0),
]);

const BY_KEY = new Map(CHANNEL_CATALOGUE.map((c) => [c.key, c]));

export function channelInfo(key: string): ChannelInfo | undefined {
  return BY_KEY.get(key);
}

/** The channel's label, or its key when the catalogue does not know it. */
export function channelLabel(key: string): string {
  return BY_KEY.get(key)?.label ?? key;
}

const NOT_IN_SPECTRA = new Set(['harsh_bar', 'harsh_frame', 'lat_g', 'long_g', 'pitch_rate', 'roll_rate']);

export const SPECTRUM_CHANNELS: readonly string[] = CHANNEL_CATALOGUE.filter(
  (c) => (c.group === 'travel' || c.group === 'velocity' || c.group === 'imu') && !NOT_IN_SPECTRA.has(c.key),
).map((c) => c.key);

export const TRANSMISSIBILITY_CHANNELS: readonly string[] = CHANNEL_CATALOGUE.filter((c) => c.key.startsWith('acc_')).map(
  (c) => c.key,
);

export type TravelEnd = 'front' | 'rear' | 'shock';

/** The end a travel channel measures ("front" for front_raw and front_filtered, …), else null. */
export function travelEnd(key: string): TravelEnd | null {
  const match = /^(front|rear|shock)_(raw|filtered)$/.exec(key);
  return match ? (match[1] as TravelEnd) : null;
}

/** The channel families that the plot editor's lists offer. */
export type ChannelFamily = 'all' | 'noTime' | 'spectrum' | 'transmissibility';

export function familyKeys(family: ChannelFamily): readonly string[] {
  if (family === 'spectrum') return SPECTRUM_CHANNELS;
  if (family === 'transmissibility') return TRANSMISSIBILITY_CHANNELS;
  const all = CHANNEL_CATALOGUE.map((c) => c.key);
  return family === 'all' ? all : all.filter((k) => k !== 'time');
}
