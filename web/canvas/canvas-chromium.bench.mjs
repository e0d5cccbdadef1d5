// The canvas in Chromium, on the test site's workbench with the real
// open-bike store, solver and outlines:
// - a drag of a six-bar bench bike point: 300 pointer moves at 60 Hz, timed
//   from each pointer event's handling to the end of the drawing of the
//   frame that shows it (Chromium holds continuous input until the next
//   animation frame; that wait is printed on its own line), and split into
//   the moves whose drawing waited for one of the drag's throttled bike
//   solves and those drawn with the solve locked (the solves run after the
//   frame of their move, so the first are few);
// - wheel zoom and pan with six bikes open: the same time for 120 wheel
//   steps and 120 pan moves, and the intervals between animation frames.
//
//   node web/canvas/canvas-chromium.bench.mjs
import { printFigures, withChromiumPage } from '../../tests/bench/chromium.mjs';

const MOVE_MS = 1000 / 60;
const six = Array(6).fill('six-bar-bench.json').join(',');

/** In the page: the time from every pointer or wheel event to the end of the next drawing of the linkage layer. */
function installProbe() {
  const probe = { pending: [], latencies: [], queued: [], solved: [], held: [], frames: [], last: 0, running: false };
  const calls = () => window.__kinetrix.solverCalls ?? 0;
  const take = (e) => probe.pending.push([performance.now(), e.timeStamp, calls()]);
  for (const type of ['pointermove', 'wheel']) window.addEventListener(type, take, { capture: true, passive: true });
  const stage = window.__kinetrix.stage;
  for (const layer of stage.getLayers()) {
    layer.on('draw', () => {
      const now = performance.now();
      const solves = calls();
      for (const [handled, stamped, before] of probe.pending) {
        probe.latencies.push(now - handled);
        probe.queued.push(handled - stamped);
        // Split by whether the bike was solved on the way to this drawing.
        (solves > before ? probe.solved : probe.held).push(now - handled);
      }
      probe.pending = [];
    });
  }
  const tick = (t) => {
    if (probe.running && probe.last) probe.frames.push(t - probe.last);
    probe.last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__probe = probe;
}

/** Moves the mouse through `points` at 60 Hz (sending late moves at once). */
async function paced(page, points, step = (p) => page.mouse.move(p.x, p.y)) {
  const t0 = performance.now();
  for (let i = 0; i < points.length; i++) {
    const wait = t0 + i * MOVE_MS - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    await step(points[i]);
  }
}

const ready = (page) => page.waitForFunction(() => !!window.__kinetrix?.stage && window.__kinetrix.stage.find(() => true).length > 50, null, { timeout: 60_000 });

async function reset(page) {
  await page.evaluate(() => {
    window.__probe.pending = [];
    window.__probe.latencies = [];
    window.__probe.queued = [];
    window.__probe.solved = [];
    window.__probe.held = [];
    window.__probe.frames = [];
  });
}

await withChromiumPage('/canvas-workbench.html?bike=six-bar-bench.json', async (page) => {
  await ready(page);
  await page.evaluate(installProbe);
  const cdp = await page.context().newCDPSession(page);
  const pointAt = () =>
    page.evaluate(() => {
      const stage = window.__kinetrix.stage;
      const node = stage.find((n) => n.getAttr('point') === 9 && n.isVisible() && n.draggable())[0];
      const box = stage.container().getBoundingClientRect();
      const at = node.getAbsolutePosition();
      return { x: box.left + at.x, y: box.top + at.y };
    });
  const records = () => page.evaluate(() => window.__kinetrix.store.selectedBike.mutator.records.length);
  const calls = () => page.evaluate(() => window.__kinetrix.solverCalls);
  // A warm-up drag, then the timed one.
  for (const timed of [false, true]) {
    const before = { records: await records(), calls: await calls() };
    const start = await pointAt();
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await reset(page);
    const moves = Array.from({ length: 300 }, (_, i) => ({ x: start.x + 25 * Math.sin(i / 15), y: start.y + 15 * Math.sin(i / 23) }));
    const t0 = Date.now();
    // Sent without waiting for each to be handled, so that they arrive at 60 Hz however long one takes.
    const sent = [];
    await paced(page, moves, (p) => {
      sent.push(cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: p.x, y: p.y, button: 'left', buttons: 1 }));
    });
    await Promise.all(sent);
    await page.mouse.up();
    const seconds = (Date.now() - t0) / 1000;
    await page.waitForTimeout(100);
    if (!timed) continue;
    const { latencies, queued, solved, held } = await page.evaluate(() => window.__probe);
    printFigures('point drag, six-bar bench bike, pointer event to drawn frame', latencies, 16);
    // The drag's solves run after the frame that shows their move, so few
    // drawings (or none) wait for one.
    for (const [label, values] of [
      ['  moves whose drawing waited for a bike solve', solved],
      ['  moves drawn with the solve locked', held],
    ]) {
      if (values.length > 0) printFigures(label, values, 16);
      else console.log(`${label.padEnd(58)} none`);
    }
    printFigures('  (the browser held each event before its handler ran)', queued, 16);
    console.log(
      `  ${300} moves in ${seconds.toFixed(2)} s, ${(await calls()) - before.calls} solves, ${(await records()) - before.records} history record`,
    );
  }
});

await withChromiumPage(`/canvas-workbench.html?bikes=${six}`, async (page) => {
  await ready(page);
  await page.evaluate(installProbe);
  const box = await page.evaluate(() => {
    const r = window.__kinetrix.stage.container().getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const open = await page.evaluate(() => window.__kinetrix.store.state.order.length);
  await page.mouse.move(box.x, box.y);
  await reset(page);
  await page.evaluate(() => (window.__probe.running = true));
  const wheel = Array.from({ length: 120 }, (_, i) => (i < 60 ? 100 : -100));
  await paced(page, wheel, (dy) => page.mouse.wheel(0, dy));
  // Pan: drag the stage from a spot of the canvas where nothing is drawn and
  // nothing of the page lies over it (the metrics panel sits in a corner).
  const corner = await page.evaluate(() => {
    const stage = window.__kinetrix.stage;
    const r = stage.container().getBoundingClientRect();
    for (let y = r.bottom - 20; y > r.top + 20; y -= 10) {
      for (let x = r.left + 20; x < r.right - 260; x += 10) {
        const over = document.elementFromPoint(x, y);
        if (over?.tagName === 'CANVAS' && stage.container().contains(over) && !stage.getIntersection({ x: x - r.left, y: y - r.top })) return { x, y };
      }
    }
    throw new Error('No empty spot of the canvas to pan from');
  });
  const panned = await page.evaluate(() => window.__kinetrix.stage.x());
  await page.mouse.move(corner.x, corner.y);
  await page.mouse.down();
  await paced(page, Array.from({ length: 120 }, (_, i) => ({ x: corner.x + i * 2, y: corner.y - i })));
  await page.mouse.up();
  if ((await page.evaluate(() => window.__kinetrix.stage.x())) === panned) throw new Error('The stage did not pan');
  await page.waitForTimeout(100);
  const { latencies, frames, queued } = await page.evaluate(() => ({ latencies: window.__probe.latencies, frames: window.__probe.frames, queued: window.__probe.queued }));
  printFigures(`wheel zoom and pan, ${open} bikes open, event to drawn frame`, latencies, 16.7);
  printFigures('  (the browser held each event before its handler ran)', queued, 16.7);
  printFigures('  intervals between animation frames meanwhile', frames, 16.7 + 1);
});
