// Names of new and copied dashboards.

export const NEW_DASHBOARD_NAME = 'New Dashboard';

/**
 * The name a new dashboard is offered: "New Dashboard" while no existing name
 * holds a blank; otherwise numbered one above the largest number written
 * right after the last blank of any name (other names count as 0).
 */
export function defaultDashboardName(names: readonly string[]): string {
  let largest: number | null = null;
  for (const name of names) {
    const blank = name.lastIndexOf(' ');
    if (blank < 0) continue;
    const tail = name.slice(blank + 1);
    const n = name !== NEW_DASHBOARD_NAME && /^\d+$/.test(tail) ? Number(tail) : 0;
    largest = largest === null ? n : Math.max(largest, n);
  }
  return largest === null ? NEW_DASHBOARD_NAME : `${NEW_DASHBOARD_NAME} ${largest + 1}`;
}

/** The name made unique among `names` by appending " 2", " 3", … */
export function uniqueCopyName(name: string, names: readonly string[]): string {
  const taken = new Set(names);
  for (let n = 2; ; n++) {
    const candidate = `${name} ${n}`;
    if (!taken.has(candidate)) return candidate;
  }
}
