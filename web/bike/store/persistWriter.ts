// One coalescing writer: the first pending change starts a short timer and
// every change within it joins the same write.

export const PERSIST_INTERVAL_MS = 100;

export interface PersistWriter {
  /** Marks a write pending and starts the timer when none runs and the writer is not suspended. */
  schedule(): void;
  /** Writes at once when a write is pending and the writer is enabled and not suspended. */
  flush(): void;
  /** Turns the writer on (it starts off) and schedules a write. */
  enable(): void;
  suspend(): void;
  /** Lifts a suspension and schedules a write. */
  resume(): void;
  readonly pending: boolean;
}

export function createPersistWriter(write: () => void, intervalMs = PERSIST_INTERVAL_MS): PersistWriter {
  let enabled = false;
  let suspended = false;
  let pending = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const writeNow = () => {
    if (!pending || !enabled || suspended) return;
    pending = false;
    write();
  };

  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const writer: PersistWriter = {
    schedule() {
      pending = true;
      if (timer !== null || suspended) return;
      timer = setTimeout(() => {
        timer = null;
        writeNow();
      }, intervalMs);
    },
    flush() {
      stopTimer();
      writeNow();
    },
    enable() {
      enabled = true;
      writer.schedule();
    },
    suspend() {
      suspended = true;
      stopTimer();
    },
    resume() {
      suspended = false;
      writer.schedule();
    },
    get pending() {
      return pending;
    },
  };
  return writer;
}
