import { describe, expect, it } from 'vitest';
import { MAX_BIKE_FILE_SIZE } from './bikeFile';
import { importPivoraFile, type PivoraSolver } from './pivoraImport';
import { selectPivoraPart } from './pivoraText';
import { scrambleBytes } from './testing/pivoraFixture';

const noSolver: PivoraSolver = {
  travelSweep: () => {
    throw new Error('no sweep expected');
  },
  isUnavailable: () => false,
  report: () => {},
};

const xml = (content: string) => `<?xml version="1.0"?>\n<Project><Part Version="1">${content}</Part></Project>`;

describe('XML character data', () => {
  it.each([
    ['a CDATA section, unwrapped', 'a<![CDATA[<b> &amp; ]]>c', 'a<b> &amp; c'],
    ['two sections and references between them', '<![CDATA[x]]>&lt;<![CDATA[y]]>&#x41;', 'x<yA'],
    ['an unclosed opener, kept, with references after it', 'a<![CDATA[b&amp;c', 'a<![CDATA[b&c'],
    ['a section closed only after an unclosed-looking opener', '<![CDATA[a<![CDATA[b]]>c', 'a<![CDATA[bc'],
    ['unknown and out-of-range references, kept', '&nope; &#x110000; & &amp', '&nope; &#x110000; & &amp'],
  ])('%s', (_, content, text) => {
    expect(selectPivoraPart(xml(content))).toEqual({ ok: true, value: text });
  });
});

/** A Pivora file of `decoded`, as the fixture writes it, made fast enough for megabytes. */
function bigPivoraFile(decoded: string): string {
  const bytes = scrambleBytes(decoded);
  const digits = new TextEncoder().encode('0123456789ABCDEF');
  const head = 'LINKAGE DATA FILE\r\nVersion 7\r\n';
  const out = new Uint8Array(bytes.length * 2 + Math.ceil(bytes.length / 32) * 2);
  let at = 0;
  bytes.forEach((b, i) => {
    out[at++] = digits[b >> 4]!;
    out[at++] = digits[b & 15]!;
    if (i % 32 === 31 || i === bytes.length - 1) {
      out[at++] = 13;
      out[at++] = 10;
    }
  });
  return head + new TextDecoder().decode(out.subarray(0, at));
}

describe('crafted files at the size limit', () => {
  // Decoded text that makes a 20 MiB file once scrambled and written as hex.
  const decodedLength = Math.floor((MAX_BIKE_FILE_SIZE / 2) * (64 / 66)) - 64;
  const filled = (head: string, unit: string, tail: string) =>
    head + unit.repeat(Math.floor((decodedLength - head.length - tail.length) / unit.length)) + tail;

  it.each([
    ['unclosed CDATA openers', filled('<?xml version="1.0"?><Part Version="1">', '<![CDATA[', '</Part>')],
    ['CDATA openers each closed at the very end', filled('<?xml?><Part Version="1">', '<![CDATA[', ']]></Part>')],
    ['ampersands before long names', filled('<?xml?><Part Version="1">', '&' + 'a'.repeat(40), '</Part>')],
    ['unclosed Part elements', filled('<?xml?>', '<Part Version="1" ', '>')],
    ['a point line with a number of millions of digits', filled('Bike\nVersion 7\nFourBar\nBB "x" 1 ', '1', ' y\n')],
    ['settings lines of millions of semicolons', filled('Bike\nVersion 7\nFourBar\n', ';', '\n')],
  ])('%s: refused in linear time', { timeout: 30_000 }, (_, decoded) => {
    const file = bigPivoraFile(decoded);
    expect(file.length).toBeLessThanOrEqual(MAX_BIKE_FILE_SIZE);
    expect(file.length).toBeGreaterThan(MAX_BIKE_FILE_SIZE * 0.99);
    // The better of two runs, so that a busy machine does not decide it.
    let took = Infinity;
    for (let run = 0; run < 2; run++) {
      const start = performance.now();
      const result = importPivoraFile(file, { solver: noSolver });
      took = Math.min(took, performance.now() - start);
      expect(result.ok).toBe(false);
    }
    // A linear scan takes 0.3-0.6 s here; a scan that goes back over the text
    // for every opener takes many minutes, so a busy machine cannot blur the two.
    expect(took).toBeLessThan(5000);
  });
});
