// Test builds only: `window.__kinetrix` carries hooks for the browser tests
// and benchmarks: in-page navigation, the open bikes, the view state and the
// app events. Members others put there are kept.
import { watch } from 'vue';
import type { Router } from 'vue-router';
import { bikeFileText } from '@/bike/files';
import { createDefaultBike, type BikeDefinition } from '@/bike/schema';
import { deepCopy } from '@/shared';
import { AppEventBus } from '@/ui/events/bus';
import type { useBikeDataStore } from '@/stores/bikeData';
import type { ViewDataStore } from '@/stores/viewData';

export interface TestHookTargets {
  router: Router;
  bikeData: ReturnType<typeof useBikeDataStore>;
  view: ViewDataStore;
}

/** What a test reads of an open bike. */
export interface OpenBikeSummary {
  uid: string;
  id: string;
  database: number;
  filePath: string;
  brand: string;
  modelName: string;
  unsaved: boolean;
  isCheckedOut: number;
  checkedOutBy: string;
  isReadOnly: number;
  selectedChip: number;
}

export function installTestHooks({ router, bikeData, view }: TestHookTargets): void {
  const target = globalThis as Record<string, unknown>;
  const hooks = (typeof target.__kinetrix === 'object' && target.__kinetrix !== null ? target.__kinetrix : {}) as Record<
    string,
    unknown
  >;
  const bike = (fields: Partial<BikeDefinition> = {}): BikeDefinition => ({ ...createDefaultBike(), ...fields });
  const list = (): OpenBikeSummary[] =>
    bikeData.openBikes.map((rec) => ({
      uid: rec.display.uid,
      id: rec.bike.id,
      database: rec.bike.database,
      filePath: rec.bike.filePath,
      brand: rec.bike.brand,
      modelName: rec.bike.modelName,
      unsaved: bikeData.isBikeUnsaved(rec.display.uid),
      isCheckedOut: Number(rec.bike.isCheckedOut),
      checkedOutBy: rec.bike.checkedOutBy,
      isReadOnly: Number(rec.bike.isReadOnly),
      selectedChip: rec.bike.solverInfo.selectedChip,
    }));
  target.__kinetrix = Object.assign(hooks, {
    /** An in-page navigation, as a link would make it. */
    navigate: (address: string) => router.push(address).then(() => undefined),
    emit: (event: string, payload?: unknown) => AppEventBus.emit(event, payload),
    view: () => deepCopy(view.state),
    bikes: {
      list,
      /** Opens the default bike with the given fields (saved); answers its uid. */
      put: (fields?: Partial<BikeDefinition>) => bikeData.putBike(bike(fields)),
      select: (uid: string) => bikeData.selectBike(uid),
      /** Edits a name field (one history record). */
      setInfo: (value: unknown, key: string) => bikeData.setInfo(value, key),
      close: () => [...bikeData.state.order].forEach((uid) => bikeData.deleteBike(uid)),
      /** The text of a bike file holding the default bike with the given fields. */
      fileText: (fields?: Partial<BikeDefinition>) => bikeFileText(bike(fields)),
      /** Resolves with performance.now() at the moment `count` bikes are open. */
      whenCount: (count: number) =>
        new Promise<number>((resolve) => {
          const stop = watch(
            () => bikeData.state.order.length,
            (n) => {
              if (n !== count) return;
              resolve(performance.now());
              queueMicrotask(() => stop());
            },
            { flush: 'sync', immediate: true },
          );
        }),
    },
  });
}
