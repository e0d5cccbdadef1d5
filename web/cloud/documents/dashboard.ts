// Dashboard documents as the cloud service handles them. The data-logger
// workspace owns the dashboard, plot and summary records; it hands their
// readers to the service (`DashboardSchemas`). Until it does, the service
// checks only the frame of a dashboard: its id, library, name, plots by id and
// layout list.
import { z } from 'zod';
import { deleteField, fieldPath } from '../port/values';
import { issueLines } from './claims';

export interface DashboardSchemas {
  /** A whole dashboard document. */
  dashboard: z.ZodType<{ id: string; database: number } & Record<string, unknown>>;
  /** One plot (its `id` is its key in `plots`). */
  plot: z.ZodType<{ id: string } & Record<string, unknown>>;
  /** The summary block of a summary plot. */
  summary: z.ZodType<unknown>;
  /** Readers of the dashboard's own fields that an update may set (all but `id`, `database` and `plots`). */
  fields: Record<string, z.ZodType<unknown>>;
}

const plotFrame = z.object({ id: z.string().min(1) }).loose();

export const BASIC_DASHBOARD_SCHEMAS: DashboardSchemas = {
  dashboard: z
    .object({
      id: z.string().min(1),
      database: z.union([z.literal(0), z.literal(1), z.literal(2)]),
      name: z.string(),
      plots: z.record(z.string(), plotFrame),
      layout: z.array(z.unknown()),
    })
    .loose(),
  plot: plotFrame,
  summary: z.object({ cards: z.array(z.unknown()) }).loose(),
  fields: { name: z.string(), layout: z.array(z.unknown()) },
};

export type PlotChange =
  | { kind: 'set'; plot: { id: string } & Record<string, unknown> }
  | { kind: 'summary'; plotId: string; summary: unknown }
  | { kind: 'delete'; plotId: string };

/** A change of one dashboard: some of its own fields, and plot changes. */
export interface DashboardUpdate {
  id: string;
  database: number;
  fields?: Record<string, unknown>;
  plots?: PlotChange[];
}

export const PLOT_CHANGED_TWICE_MESSAGE = 'A dashboard update can change each plot only once';

/**
 * The update as one field-path update of the dashboard document: each field
 * at its own path, "set" at plots.{id}, "summary" at plots.{id}.summary,
 * "delete" removing plots.{id}. Refused whole when a plot is changed twice or
 * a value does not validate.
 */
export function dashboardUpdateFields(
  update: DashboardUpdate,
  schemas: DashboardSchemas,
): { ok: true; fields: Record<string, unknown> } | { ok: false; message: string } {
  const out: Record<string, unknown> = {};
  const problems: string[] = [];
  for (const [key, value] of Object.entries(update.fields ?? {})) {
    const reader = schemas.fields[key];
    if (!reader) {
      problems.push(`${key}: Not a field a dashboard update may set (unrecognized_keys)`);
      continue;
    }
    const read = reader.safeParse(value);
    if (read.success) out[fieldPath([key])] = read.data;
    else problems.push(issueLines(new z.ZodError(read.error.issues.map((i) => ({ ...i, path: [key, ...i.path] })))));
  }
  const seen = new Set<string>();
  for (const change of update.plots ?? []) {
    const id = change.kind === 'set' ? change.plot.id : change.plotId;
    if (seen.has(id)) return { ok: false, message: PLOT_CHANGED_TWICE_MESSAGE };
    seen.add(id);
    if (change.kind === 'delete') {
      out[fieldPath(['plots', id])] = deleteField();
      continue;
    }
    const [path, reader, value] =
      change.kind === 'set'
        ? [['plots', id], schemas.plot, change.plot]
        : [['plots', id, 'summary'], schemas.summary, change.summary];
    const read = (reader as z.ZodType).safeParse(value);
    if (read.success) out[fieldPath(path)] = read.data;
    else problems.push(issueLines(new z.ZodError(read.error.issues.map((i) => ({ ...i, path: [...path, ...i.path] })))));
  }
  if (problems.length) return { ok: false, message: problems.join('\n') };
  return { ok: true, fields: out };
}
