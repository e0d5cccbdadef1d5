// A touchpad pinch in the real window on a private X server: a GTK module
// (pinch_probe.cpp) plays the touchpad through GTK's event dispatch, as the X
// server's gestures arrive. The web view must not magnify the page (left to
// itself it scales the whole page and shows the page nothing); the page gets
// one control-key wheel step per change of scale at the pinch's centre,
// deltaY = -100·ln(scale / previous), which zooms the canvas by the pinch.
//
//   node pinch_window_test.mjs PATH_TO_kinetrix_testshell PATH_TO_PINCH_PROBE_MODULE
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DesktopHarness } from './desktop_harness.mjs';

const [app, probe] = process.argv.slice(2);
if (!app || !probe) throw new Error('usage: pinch_window_test.mjs PATH_TO_APP PATH_TO_PROBE_MODULE');

const harness = new DesktopHarness('kinetrix-pinch-');

const pageScript = `
(() => {
  const seen = [];
  window.addEventListener('wheel', (e) => seen.push({
    deltaY: e.deltaY, deltaMode: e.deltaMode, ctrlKey: e.ctrlKey, clientX: e.clientX, clientY: e.clientY,
    underPoint: e.target === document.elementFromPoint(e.clientX, e.clientY),
  }), { capture: true });
  // The probe starts the pinch once it reads this title; the page may set its own meanwhile.
  const ready = setInterval(() => { document.title = 'kinetrix-pinch-ready'; }, 100);
  const started = Date.now();
  const report = () => {
    if (seen.length < 3 && Date.now() - started < 15000) return;
    clearInterval(ready);
    clearInterval(waiting);
    // A little longer: a magnification would show by now, as would a fourth step.
    setTimeout(() => {
      console.log('KINETRIX-PINCH ' + JSON.stringify({ seen, scale: window.visualViewport ? visualViewport.scale : null }));
      document.dispatchEvent(new CustomEvent('kinetrix:invoke', {
        detail: JSON.stringify({ id: 1, name: 'plugin:window|close', args: {} }) }));
    }, 500);
  };
  const waiting = setInterval(report, 100);
})();`;

try {
  const display = await harness.startX();
  const script = join(harness.work, 'pinch.js');
  writeFileSync(script, pageScript);
  let line = null;
  const result = await harness.run(
    app,
    [],
    harness.env({ DISPLAY: display, KINETRIX_TEST_SCRIPT: script, KINETRIX_WEB_CONSOLE: '1', GTK_MODULES: probe }),
    {
      timeoutMs: 90_000,
      onLine: (l) => {
        const at = l.indexOf('KINETRIX-PINCH ');
        if (at >= 0) line = l.slice(at + 'KINETRIX-PINCH '.length);
      },
    },
  );
  assert.ok(line, `the page reported what it saw (stderr: ${result.stderr})`);
  const { seen, scale } = JSON.parse(line);
  assert.equal(scale, 1, 'the web view did not magnify the page');
  const ratios = [1.1, 1.25 / 1.1, 1.5 / 1.25];
  assert.equal(seen.length, ratios.length, `one wheel step per change of scale: ${JSON.stringify(seen)}`);
  seen.forEach((w, i) => {
    assert.ok(Math.abs(w.deltaY + 100 * Math.log(ratios[i])) < 1e-6, `step ${i}: deltaY ${w.deltaY}`);
    assert.equal(w.deltaMode, 0);
    assert.equal(w.ctrlKey, true);
    assert.deepEqual([w.clientX, w.clientY], [200, 150], 'at the pinch centre');
    assert.equal(w.underPoint, true, 'sent to the element under the pinch');
  });
  assert.equal(result.code, 0, `closing the window exits 0 (stderr: ${result.stderr})`);
  console.log('pinch window test passed');
  process.exit(0);
} catch (error) {
  console.error(error);
  process.exit(1);
}
