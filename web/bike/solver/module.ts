// Loading of the solver's WebAssembly module. The module bytes travel inside
// the script (built with SINGLE_FILE), so no separate fetch is needed.
import createPivrax, { type PivraxModule } from '@engines/pivrax';

export type { PivraxModule };

export function loadPivraxModule(): Promise<PivraxModule> {
  return createPivrax({
    print: (text) => console.log(`[pivrax] ${text}`),
    printErr: (text) => console.warn(`[pivrax] ${text}`),
  });
}
