// The data-logger engine's worker. The engine module carries its WebAssembly
// bytes inside its script, so bundling it here puts the engine inside this
// worker's script; it is instantiated once, on the first message that needs it.
import createSondrel from '@engines/sondrel';
import { createWorkerLoop } from './workerLoop';

function hostedInWorker(): boolean {
  return typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope;
}

if (hostedInWorker()) {
  const scope = self as unknown as DedicatedWorkerGlobalScope;
  const loop = createWorkerLoop({
    loadEngine: () =>
      createSondrel({
        print: (text) => console.log(`[sondrel] ${text}`),
        printErr: (text) => console.warn(`[sondrel] ${text}`),
      }),
    post: (message, transfer) => scope.postMessage(message, transfer),
  });
  scope.addEventListener('message', (event: MessageEvent<unknown>) => {
    void loop.receive(event.data);
  });
}
