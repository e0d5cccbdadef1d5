// The quantities the kinematic chart can plot, in the groups the chart
// chooser shows, with their names, units and decimals.

export type QuantityGroup = 'Basic' | 'Wheel Properties' | 'Horizontal Axis';

export interface ChartQuantity {
  key: string;
  group: QuantityGroup;
  name: string;
  units: string;
  decimals: number;
  /** " Static" follows the name while the static curves are charted. */
  staticSuffix?: boolean;
  /** Offered only while an open bike carries a data-logger sensor. */
  sensorOnly?: boolean;
}

export const QUANTITY_GROUPS: readonly QuantityGroup[] = ['Basic', 'Wheel Properties', 'Horizontal Axis'];

export const CHART_QUANTITIES: readonly ChartQuantity[] = [
  { key: 'leverage_h', group: 'Basic', name: 'Leverage', units: '', decimals: 3, staticSuffix: true },
  { key: 'leverage_bump', group: 'Basic', name: 'Leverage Sq. Edge', units: '', decimals: 3 },
  { key: 'leverage_diff', group: 'Basic', name: 'Leverage Delta', units: '', decimals: 3 },
  { key: 'leverage_daq', group: 'Basic', name: 'Leverage DAQ', units: '', decimals: 3, sensorOnly: true },
  { key: 'antirise', group: 'Basic', name: 'Antirise', units: '%', decimals: 1, staticSuffix: true },
  { key: 'antisquat', group: 'Basic', name: 'Antisquat', units: '%', decimals: 1, staticSuffix: true },
  { key: 'progression', group: 'Basic', name: 'Progression', units: '%', decimals: 1, staticSuffix: true },
  { key: 'wheel_force', group: 'Wheel Properties', name: 'Wheel Force', units: 'N', decimals: 2 },
  { key: 'wheel_rate', group: 'Wheel Properties', name: 'Wheel Rate', units: 'N/mm', decimals: 2 },
  { key: 'wheel_rate_smooth', group: 'Wheel Properties', name: 'Wheel Rate Filtered', units: 'N/mm', decimals: 2 },
  { key: 'energy', group: 'Wheel Properties', name: 'Energy Absorbed', units: 'J', decimals: 2 },
  { key: 'pedal_kickback', group: 'Wheel Properties', name: 'Pedal Kickback', units: 'deg', decimals: 2 },
  { key: 'axle_path', group: 'Wheel Properties', name: 'Axle Path', units: 'mm', decimals: 2 },
  { key: 'd_wheel_vert', group: 'Horizontal Axis', name: 'Vertical Displacement', units: 'mm', decimals: 2 },
  { key: 'd_wheel_path', group: 'Horizontal Axis', name: 'Path Displacement', units: 'mm', decimals: 2 },
  { key: 'd_shock', group: 'Horizontal Axis', name: 'Shock Displacement', units: 'mm', decimals: 2 },
];

export const WHEEL_PROPERTIES_NOTE_TEXT =
  'Wheel data will only be set if a spring is configured for the bike. Springs can be setup by clicking on the name of the bike underneath the plot and using the Spring Setup panel.';

const BY_KEY = new Map(CHART_QUANTITIES.map((q) => [q.key, q]));

/** The catalogue entry of a key (leverage_daq_shock reads as the sensor leverage), or null. */
export function findQuantity(key: string): ChartQuantity | null {
  return BY_KEY.get(key === 'leverage_daq_shock' ? 'leverage_daq' : key) ?? null;
}

/** The name shown for a key: the catalogue's name, " Static" appended where marked; the key itself when unknown. */
export function quantityName(key: string, staticMode: boolean): string {
  const q = findQuantity(key);
  if (!q) return key;
  return staticMode && q.staticSuffix ? `${q.name} Static` : q.name;
}

/** The quantities of each group the chooser offers. */
export function chooserGroups(hasSensorBike: boolean): { group: QuantityGroup; quantities: ChartQuantity[] }[] {
  return QUANTITY_GROUPS.map((group) => ({
    group,
    quantities: CHART_QUANTITIES.filter((q) => q.group === group && (!q.sensorOnly || hasSensorBike)),
  }));
}

/** The anti-squat quantities (the family whose per-cog sweep the chart can show). */
export function isAntisquatKey(key: string): boolean {
  return key === 'antisquat' || key === 'antisquat_s';
}

/** A number with the quantity's decimals, NaN and infinities as "-". */
export function formatValue(value: number | null | undefined, decimals: number): string {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(decimals) : '-';
}

/** A value with its quantity's decimals followed by its units (with a space), "-" when not finite. */
export function formatQuantity(key: string, value: number | null | undefined): string {
  const q = findQuantity(key);
  const text = formatValue(value, q?.decimals ?? 2);
  if (text === '-' || !q?.units) return text;
  return `${text} ${q.units}`;
}
