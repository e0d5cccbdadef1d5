// Runs every ```sh block of docs/cli.md, in order, in one scratch folder that
// sees this folder as examples/, with the two tools on the PATH. A block must
// exit 0; a line ending in "# exits N" must exit N.
//
//   node examples/cli_docs_test.mjs PIVRAX_DIR SONDREL_DIR
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';

const [pivraxDir, sondrelDir] = process.argv.slice(2);
if (!pivraxDir || !sondrelDir) throw new Error('usage: cli_docs_test.mjs PIVRAX_DIR SONDREL_DIR');
const root = new URL('..', import.meta.url).pathname;
const doc = readFileSync(join(root, 'docs/cli.md'), 'utf8');

const blocks = [...doc.matchAll(/^```sh\n([\s\S]*?)^```$/gm)].map((m) => ({
  text: m[1],
  line: doc.slice(0, m.index).split('\n').length + 1,
}));
assert.ok(blocks.some((b) => /^pivrax /m.test(b.text)), 'docs/cli.md has pivrax examples');
assert.ok(blocks.some((b) => /^sondrel /m.test(b.text)), 'docs/cli.md has sondrel examples');

// A line "COMMAND  # exits N" runs COMMAND and requires status N.
function script(block) {
  return block.text
    .split('\n')
    .map((line, i) => {
      const m = line.match(/^(.*?)\s+# exits (\d+)$/);
      if (!m) return line;
      const at = block.line + i;
      return `set +e; ${m[1]}; status=$?; set -e; ` +
        `if [ "$status" -ne ${m[2]} ]; then echo "docs/cli.md:${at}: exit $status, expected ${m[2]}" >&2; exit 99; fi`;
    })
    .join('\n');
}

const work = mkdtempSync(join(tmpdir(), 'cli-docs-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
symlinkSync(join(root, 'examples'), join(work, 'examples'));
const env = { ...process.env, PATH: [resolve(pivraxDir), resolve(sondrelDir), process.env.PATH].join(delimiter) };

for (const block of blocks) {
  const r = spawnSync('bash', ['-euo', 'pipefail', '-c', script(block)], { cwd: work, env, timeout: 120_000 });
  if (r.error) throw r.error;
  assert.equal(r.status, 0, `docs/cli.md:${block.line}: the block exits ${r.status}\n${r.stderr}`);
  console.log(`ok - docs/cli.md:${block.line}`);
}
console.log(`${blocks.length} blocks passed`);
