// The "Export to Excel" action of the tab. The geometry workbook export
// registers itself here; until it has, the button is shown disabled.
import { shallowRef } from 'vue';
import type { BikeDefinition } from '@/bike/schema';

/** Writes the workbook of a bike (one sheet per configuration whose solve succeeded). */
export type WorkbookExport = (bike: Readonly<BikeDefinition>) => void | Promise<void>;

const current = shallowRef<WorkbookExport | null>(null);

export function setWorkbookExport(run: WorkbookExport | null): void {
  current.value = run;
}

/** The registered export, or null. Reactive. */
export function workbookExport(): WorkbookExport | null {
  return current.value;
}
