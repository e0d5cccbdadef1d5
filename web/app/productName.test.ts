// Every text a user reads names the product Kinetrix. The old name lives on
// only where stored files and devices need it: storage keys and the bike file
// extension ("tarvo…", lower case) and the logger's hardware ("TarvoDAQ").
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const ROOT = join(__dirname, '..', '..');
const SOURCES = /\.(ts|vue|html|json|cpp|hpp|mjs)$/;
// Test files, and the fake logger whose maker string is the hardware's own.
const SKIP = /(\.test\.ts|\.bench\.mjs|_test\.cpp|[/\\]tests?[/\\]|web[/\\]logger[/\\]device[/\\]testing\.ts)/;

function* sources(dir: string): Generator<string> {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'node_modules') yield* sources(path);
    } else if (SOURCES.test(entry.name) && !SKIP.test(path)) {
      yield path;
    }
  }
}

describe('the product name', () => {
  it('is Kinetrix in the page, the back-end and the shell', () => {
    const found: string[] = [];
    for (const folder of ['web', 'backend', 'src', 'config']) {
      for (const path of sources(join(ROOT, folder))) {
        readFileSync(path, 'utf8')
          .split('\n')
          .forEach((line, i) => {
            if (/\bTarvo\b(?!DAQ)/.test(line)) found.push(`${relative(ROOT, path)}:${i + 1}: ${line.trim()}`);
          });
      }
    }
    expect(found).toEqual([]);
  });
});
