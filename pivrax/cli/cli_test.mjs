// The pivrax tool as a person uses it: help on standard output, exit status 0
// only for an answer, refusals with their reason on standard error, and inputs
// that are not bike files refused by name without hanging or running out of
// memory.
//
//   node pivrax/cli/cli_test.mjs PATH_TO_pivrax
import assert from 'node:assert/strict';
import { spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, truncateSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const tool = process.argv[2];
if (!tool) throw new Error('usage: cli_test.mjs PATH_TO_pivrax');
const root = new URL('../..', import.meta.url).pathname;
const bike = join(root, 'examples/bike.json');
const sag = join(root, 'examples/sag-points.json');
const fixtures = join(root, 'pivrax/tests/fixtures/bikes');

const work = mkdtempSync(join(tmpdir(), 'pivrax-cli-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

function run(args, input) {
  const r = spawnSync(tool, args, { input, timeout: 20_000, maxBuffer: 256 << 20, cwd: root });
  // A tool that refuses before reading all of its input closes the pipe early.
  if (r.error && !(r.error.code === 'EPIPE' && r.status !== null)) throw r.error;
  return { status: r.status, stdout: r.stdout.toString(), stderr: r.stderr.toString() };
}

let passed = 0;
function check(name, fn) {
  fn();
  passed++;
  console.log(`ok - ${name}`);
}

check('help goes to standard output with status 0, for the tool, each command and the bike', () => {
  for (const args of [['--help'], ['help'], ['help', 'drivetrain_pose'], ['solve_sweep', '--help'], ['help', 'bike']]) {
    const r = run(args);
    assert.equal(r.status, 0, args.join(' '));
    assert.equal(r.stderr, '', args.join(' '));
    assert.match(r.stdout, /\S/);
  }
  const pose = run(['help', 'drivetrain_pose']).stdout;
  assert.match(pose, /GEAR/);
  assert.match(pose, /Example:\n  pivrax drivetrain_pose /);
  assert.match(pose, /"drivetrainInfo"/, 'the bike shape is part of a bike command\'s help');
  assert.equal(run(['help', 'nosuch']).status, 2);
});

check('an answer exits 0', () => {
  const r = run(['solve_bike', bike]);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(JSON.parse(r.stdout).d_shock.at(-1), 55);
  const sweep = run(['solve_sweep', bike, '0.5']);
  assert.equal(sweep.status, 0, sweep.stderr);
  const s = JSON.parse(sweep.stdout);
  assert.equal(s.points.length, s.states);
  assert.equal(s.termination, 'full');
  const pose = run(['drivetrain_pose', bike, sag, sag, '1', '118', '0']);
  assert.equal(pose.status, 0, pose.stderr);
  assert.equal(JSON.parse(pose.stdout).pose.chainState, 'ok');
  assert.equal(run(['pitch_radius', '32']).stdout.trim(), String(12.7 / (2 * Math.sin(Math.PI / 32))));
});

check('refusals print the answer, say why on standard error and exit 1', () => {
  const cases = [
    [['solve', join(fixtures, 'refused-three.json')], /^pivrax: invalid parameters: chainringSize, tireDiameter, linkLength\n$/],
    [['solve_bike', join(fixtures, 'refused-three.json')], /^pivrax: invalid flip chip config: the linkage does not close/],
    [['solve_bike', join(fixtures, 'missing-resolution.json')], /^pivrax: invalid bike JSON: missing field `resolution` at line \d+/],
    [['solve_chip', join(fixtures, 'geometry-short-row.json')], /geometry\.hta has 1 entries/],
    [['drivetrain_pose', bike, sag, sag, '99', '118', '0'],
      /^pivrax: no drivetrain pose: gear 99 does not exist: the cassette has 12 cogs \(gears 1 to 12\)\n$/],
    [['drivetrain_pose', bike, sag, sag, '1', '0', '0'], /the chain needs a length above 0 links, got 0/],
    [['solve_sweep', join(fixtures, 'missing-chip.json'), '0.5'], /^pivrax: the sweep has no states: /],
    [['solve_sweep', bike, '0.05'], /RESOLUTION must be a number of at least 0\.1 mm, got 0\.05/],
    [['pitch_radius', '0'], /a sprocket of 0 teeth has no pitch radius/],
  ];
  for (const [args, message] of cases) {
    const r = run(args);
    assert.equal(r.status, 1, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, message, args.join(' '));
  }
  assert.equal(run(['drivetrain_pose', bike, sag, sag, '99', '118', '0']).stdout, '{"pose":null}\n');
});

check('wrong usage exits 2 with the command\'s usage line', () => {
  for (const args of [[], ['solve_bikes', bike], ['solve_bike'], ['solve_bike', bike, bike], ['pitch_radius', 'x'],
    ['drivetrain_pose', bike, sag, sag, 'one', '118', '0']]) {
    const r = run(args);
    assert.equal(r.status, 2, args.join(' '));
    assert.notEqual(r.stderr, '');
  }
  assert.match(run(['solve_bike']).stderr, /usage: pivrax solve_bike BIKE/);
});

check('directories, FIFOs, devices, missing and oversized files are refused by name', () => {
  const fifo = join(work, 'pipe');
  execFileSync('mkfifo', [fifo]);
  const big = join(work, 'big.json');
  writeFileSync(big, '');
  truncateSync(big, 16 * 1024 * 1024 + 1);
  mkdirSync(join(work, 'dir'));
  const cases = [
    [join(work, 'dir'), 'is a directory, not a file'],
    [fifo, 'is a FIFO (named pipe), not a file; to read from a pipe, give - and pipe into standard input'],
    ['/dev/zero', 'is a device, not a file'],
    [join(work, 'none.json'), 'cannot open'],
    [big, "is larger than 16 MiB, the limit for a bike's JSON"],
  ];
  for (const [path, message] of cases) {
    const r = run(['solve_bike', path]);
    assert.equal(r.status, 1, path);
    assert.ok(r.stderr.includes(message), `${path}: ${r.stderr}`);
    assert.equal(r.stdout, '');
  }
  const endless = run(['solve_bike', '-'], Buffer.alloc(16 * 1024 * 1024 + 10));
  assert.equal(endless.status, 1);
  assert.match(endless.stderr, /standard input is larger than 16 MiB/);
});

check('- reads standard input once, and a byte-order mark before the JSON is accepted', () => {
  const text = readFileSync(bike);
  const withMark = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), text]);
  const piped = run(['solve_bike', '-'], withMark);
  assert.equal(piped.status, 0, piped.stderr);
  assert.equal(piped.stdout, run(['solve_bike', bike]).stdout);
  const marked = join(work, 'marked.json');
  writeFileSync(marked, withMark);
  assert.equal(run(['compute_geometry', marked]).status, 0);
  const twice = run(['drivetrain_pose', bike, '-', '-', '1', '118', '0'], readFileSync(sag));
  assert.equal(twice.status, 1);
  assert.match(twice.stderr, /standard input \(-\) can be given only once/);
});

console.log(`${passed} passed, 0 failed`);
