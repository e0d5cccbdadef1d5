// The app events that the desktop shell answers: window actions, the zoom,
// opening and saving bike files, and the update prompt. Loaded on its own by
// the handler registration, since it brings the shell's window and file
// helpers.
import { nextTick } from 'vue';
import type { Pinia } from 'pinia';
import { Toaster, errorMessage } from '@/shared';
import {
  askDialog,
  checkForUpdate,
  downloadAndInstall,
  getSavePath,
  messageDialog,
  relaunch,
  windowControls,
} from '@/desktop';
import { openLocalTextFiles, saveLocalFile } from '@/bike/files/desktopFiles';
import { AppEventBus } from '@/ui/events/bus';
import { useBikeDataStore } from '@/stores/bikeData';
import { useSavePromptStore } from '@/stores/savePrompt';
import { useViewDataStore } from '@/stores/viewData';
import { resetZoom, stepZoom } from '@/ui/support/zoom';
import { openBikeFiles } from './fileOpen';
import { saveSelectedBike } from './fileSave';
import { runUpdatePrompt, type UpdateOutcome } from './updatePrompt';

const WINDOW_FEATURE = 'Desktop window';

function reportWindowFailure(action: string) {
  return (error: unknown) =>
    Toaster.emit(`Desktop window ${action} failed`, 'error', {
      feature: WINDOW_FEATURE,
      additionalData: { error: errorMessage(error) },
    });
}

/** Registers the desktop handlers on the bus (once, by the handler registration). */
export function registerDesktopHandlers(pinia: Pinia): void {
  const view = useViewDataStore(pinia);
  const bikes = useBikeDataStore(pinia);
  // Asked for when a save needs it: its store reads the user store, which the
  // session start must make first.
  const savePrompt = () => useSavePromptStore(pinia);

  const readMaximized = () =>
    windowControls.isMaximized().then(
      (maximized) => view.setItem(maximized === true, 'isWindowMaximized'),
      reportWindowFailure('state read'),
    );
  window.addEventListener('resize', () => void readMaximized());
  void readMaximized();

  // The open bikes are written before the window goes; they reopen at the next start.
  AppEventBus.on('app:exit', () => {
    bikes.flushPersist();
    void windowControls.close().catch(reportWindowFailure('close'));
  });
  AppEventBus.on('window:minimize', () => void windowControls.minimize().catch(reportWindowFailure('minimize')));
  AppEventBus.on(
    'window:toggleMaximize',
    () => void windowControls.toggleMaximize().catch(reportWindowFailure('maximize')),
  );

  AppEventBus.on('zoom:in', () => view.setItem(stepZoom(1), 'desktopZoom'));
  AppEventBus.on('zoom:out', () => view.setItem(stepZoom(-1), 'desktopZoom'));
  AppEventBus.on('zoom:reset', () => view.setItem(resetZoom(), 'desktopZoom'));

  AppEventBus.on('file:open', () => {
    void openBikeFiles({ bikes, logger: Toaster, openFiles: (name, extensions) => openLocalTextFiles(name, extensions) });
  });
  AppEventBus.on('file:save', (payload) => {
    void saveSelectedBike(
      {
        bikes,
        logger: Toaster,
        requestSave: (returnTo) => void savePrompt().requestSave(returnTo),
        getSavePath,
        writeBike: saveLocalFile,
        setCursor: windowControls.setCursorIcon,
        nextRender: () => nextTick(),
      },
      payload,
    );
  });
}

/** Offers a newer version of the application, once per page start. */
export function startUpdatePrompt(): Promise<UpdateOutcome> {
  return runUpdatePrompt({
    checkForUpdate,
    downloadAndInstall,
    ask: askDialog,
    message: messageDialog,
    relaunch,
    logger: Toaster,
  });
}
