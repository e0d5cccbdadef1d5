// Preparing a 12-megapixel screenshot for a geometry import in Debian's
// Chromium: decode (stored orientation), scale to 2048 px on the longer edge,
// draw on white, encode as PNG (JPEG 0.9 when the PNG is over 4 MiB) and
// base64. The dialog's image module is bundled on its own and run on a blank
// page; two pictures: a flat table screenshot and a noisy photo of one.
//
//   node tests/bench/create-image.bench.mjs
import { chromium } from '@playwright/test';
import { bundleModule, printFigures } from './chromium.mjs';

const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 10);
const BUDGET_MS = 1500;

const code = await bundleModule('web/workspace/create/imagePrep.ts', 'ImagePrep');

const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.setContent('<!doctype html><title>image bench</title>');
  await page.addScriptTag({ content: code });
  for (const kind of ['table', 'photo']) {
    const out = await page.evaluate(
      async ([kind, runs]) => {
        // 4000 × 3000: a geometry table's rows and figures, or the same under noise.
        const canvas = new OffscreenCanvas(4000, 3000);
        const ctx = canvas.getContext('2d');
        ctx.fillStyle = '#fff';
        ctx.fillRect(0, 0, 4000, 3000);
        ctx.fillStyle = '#222';
        ctx.font = '48px sans-serif';
        for (let row = 0; row < 40; row++) {
          ctx.fillRect(0, row * 75, 4000, 2);
          for (let col = 0; col < 8; col++) ctx.fillText(String(400 + row * 7 + col * 13.5), 80 + col * 480, row * 75 + 55);
        }
        if (kind === 'photo') {
          const img = ctx.getImageData(0, 0, 4000, 3000);
          let seed = 7;
          for (let i = 0; i < img.data.length; i += 4) {
            seed = (seed * 1103515245 + 12345) & 0x7fffffff;
            const n = (seed >> 16) % 48;
            img.data[i] -= n;
            img.data[i + 1] -= n;
            img.data[i + 2] -= n;
          }
          ctx.putImageData(img, 0, 0);
        }
        const source = await canvas.convertToBlob({ type: 'image/png' });
        const samples = [];
        let last = null;
        for (let i = 0; i < runs + 2; i++) {
          const t0 = performance.now();
          last = await window.ImagePrep.prepareImage(source);
          if (i >= 2) samples.push(performance.now() - t0);
        }
        return { samples, input: source.size, type: last.mediaType, bytes: last.bytes, width: last.width, height: last.height };
      },
      [kind, RUNS],
    );
    console.log(
      `screenshot (${kind}): 4000×3000 PNG of ${(out.input / 1_048_576).toFixed(2)} MiB -> ${out.width}×${out.height} ${out.type}, ${(out.bytes / 1_048_576).toFixed(2)} MiB`,
    );
    printFigures(`import image: prepare a 12 MP ${kind} (Chromium)`, out.samples, BUDGET_MS);
  }
} finally {
  await browser.close();
}
