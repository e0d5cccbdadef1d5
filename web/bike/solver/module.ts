// Loading of the solver's WebAssembly module. The module bytes travel inside
// the script (built with SINGLE_FILE), so no separate fetch is needed.
import createPivrax, { type PivraxModule } from '@engines/pivrax';

export type { PivraxModule };

export interface LoadOptions {
  /** Module bytes to use instead of the ones carried inside the script. */
  wasmBinary?: Uint8Array;
  /** Called when the instance aborts; it is unusable afterwards. */
  onAbort?: (what: unknown) => void;
}

export function loadPivraxModule(options: LoadOptions = {}): Promise<PivraxModule> {
  return createPivrax({
    print: (text) => console.log(`[pivrax] ${text}`),
    printErr: (text) => console.warn(`[pivrax] ${text}`),
    ...(options.wasmBinary ? { wasmBinary: options.wasmBinary } : {}),
    ...(options.onAbort ? { onAbort: options.onAbort } : {}),
  });
}
