// Reading and processing a 2 MB force-curve CSV on the spring page, in
// Debian's Chromium: the CSV read (header row found), then cleaning, sorting
// and the 0.1 mm resampling of four curves. The page's table module is
// bundled on its own and run on a blank page.
//
//   node tests/bench/spring-csv.bench.mjs
import { chromium } from '@playwright/test';
import { bundleModule, printFigures } from './chromium.mjs';

const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 30);
const BUDGET_MS = 200;

const code = await bundleModule('web/workspace/spring/springTable.ts', 'SpringTable');

/** A CSV just under 2 MB: a header, then displacement and four forces, unsorted in places. */
function csvText() {
  const lines = ['Displacement (mm),0 spacers,1 spacer,2 spacers,3 spacers'];
  let size = lines[0].length + 1;
  for (let i = 0; ; i++) {
    const d = (i * 0.0011).toFixed(4);
    const f = [0, 1, 2, 3].map((k) => (i * 0.05 * (1 + k / 10) + Math.sin(i / 50) * 3).toFixed(3));
    const line = `${d},${f.join(',')}`;
    if (size + line.length + 1 > 2_097_152) break;
    lines.push(line);
    size += line.length + 1;
  }
  // A few rows out of order and a few broken ones, as measured files have.
  [lines[100], lines[101]] = [lines[101], lines[100]];
  lines[5000] = '12.5,abc,1,2,3';
  return lines.join('\n');
}

const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.setContent('<!doctype html><title>spring bench</title>');
  await page.addScriptTag({ content: code });
  const text = csvText();
  const out = await page.evaluate(
    ([csv, runs]) => {
      const { readSpringCsv, processTable, parseCsv } = window.SpringTable;
      const samples = [];
      const parsing = [];
      const processing = [];
      let rows = 0;
      let notes = [];
      for (let i = 0; i < runs + 3; i++) {
        const t0 = performance.now();
        const read = readSpringCsv(csv);
        const tp = performance.now();
        const done = processTable(read.table);
        const dt = performance.now() - t0;
        if (i >= 3) processing.push(performance.now() - tp);
        const t1 = performance.now();
        parseCsv(csv);
        if (i >= 3) {
          samples.push(dt);
          parsing.push(performance.now() - t1);
        }
        rows = done.table.rows.length;
        notes = done.notes.map((n) => n.text);
      }
      return { samples, parsing, processing, rows, notes };
    },
    [text, RUNS],
  );
  console.log(`spring CSV: ${(text.length / 1_048_576).toFixed(2)} MiB, ${text.split('\n').length} lines -> ${out.rows} rows; ${out.notes.join(' ')}`);
  printFigures('spring CSV: read and process a 2 MB file (Chromium)', out.samples, BUDGET_MS);
  printFigures('spring CSV: of which the CSV reading alone', out.parsing, BUDGET_MS);
  printFigures('spring CSV: of which the processing', out.processing, BUDGET_MS);
} finally {
  await browser.close();
}
