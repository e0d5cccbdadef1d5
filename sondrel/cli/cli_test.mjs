// The sondrel tool as a person uses it: help on standard output, exit status
// 0 only for an answer, the engine's reason for every refused query, inputs
// that are not recordings refused by name, warnings for ignored settings, many
// queries of one recording in one run, and a generator that streams its file.
//
//   node sondrel/cli/cli_test.mjs PATH_TO_sondrel
import assert from 'node:assert/strict';
import { spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const tool = process.argv[2];
if (!tool) throw new Error('usage: cli_test.mjs PATH_TO_sondrel');
const root = new URL('../..', import.meta.url).pathname;
const settings = join(root, 'examples/settings.json');
const map = join(root, 'examples/travel-map.json');

const work = mkdtempSync(join(tmpdir(), 'sondrel-cli-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
const at = (name) => join(work, name);

function run(args, input) {
  const r = spawnSync(tool, args, { input, timeout: 30_000, maxBuffer: 256 << 20, cwd: root });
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

const ride = at('ride.csv');
assert.equal(run(['generate', 'v5', ride, '--rows', '6000', '--seed', '7']).status, 0);
const processed = ['--settings', settings, '--map', map];

check('help and the version go to standard output with status 0', () => {
  for (const args of [['--help'], ['help'], ['help', 'query'], ['series', '--help'], ['help', 'settings'],
    ['help', 'map'], ['help', 'channels'], ['--version']]) {
    const r = run(args);
    assert.equal(r.status, 0, args.join(' '));
    assert.equal(r.stderr, '');
    assert.match(r.stdout, /\S/);
  }
  assert.match(run(['help', 'process']).stdout, /"filterCutoffHz": 100/, 'process shows the settings shape');
  assert.match(run(['--version']).stdout, /^sondrel \d+\n$/);
  assert.equal(run(['help', 'nosuch']).status, 2);
});

check('the generator streams the same bytes as the kept agreement recording', () => {
  const r = spawnSync(tool, ['generate', 'v5', '-', '--rows', '2400', '--rate', '400', '--first-sample', '40000',
    '--seed', '27', '--brakes'], { maxBuffer: 64 << 20 });
  assert.equal(r.status, 0);
  assert.ok(r.stdout.equals(readFileSync(join(root, 'sondrel/tests/fixtures/agreement-recording.csv'))));
  const bad = run(['generate', 'v5', ride, '--rows', 'many']);
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /--rows must be a whole number of rows, got many/);
});

check('--no-gps writes a ride without a fix in every format, which still decodes whole', () => {
  for (const kind of ['v5', 'legacy', 'byb']) {
    for (const gps of [true, false]) {
      const file = at(`gps-${gps}.${kind}`);
      const made = run(['generate', kind, file, '--rows', '3000', ...(gps ? [] : ['--no-gps'])]);
      assert.equal(made.status, 0, made.stderr);
      const decoded = run(['decode', file]);
      assert.equal(decoded.status, 0, decoded.stderr);
      assert.equal(JSON.parse(decoded.stdout).format, kind);
      assert.equal(JSON.parse(decoded.stdout).rows, 3000);
      const where = run(['position_at', file, '2']);
      assert.equal(where.status, gps ? 0 : 1, `${kind} gps=${gps}: ${where.stdout}${where.stderr}`);
      if (!gps) assert.match(where.stderr, /the recording has no GPS track/);
    }
  }
});

check('answers exit 0 in their JSON forms', () => {
  const cases = [
    [['decode', ride], (v) => assert.equal(v.rows, 6000)],
    [['process', ride, settings, map], (v) => assert.equal(v.totalTravel.shock, 55)],
    [['duration', ride], (v) => assert.equal(Math.round(v), 6)],
    [['flags', ride], (v) => assert.ok(v.length > 0)],
    [['series', ride, 'shock_filtered', '0', '2', '50', 'time', ...processed], (v) => {
      assert.equal(v.x.length, v.y.length);
      assert.ok(v.x.length > 0 && v.x.length <= 50);
    }],
    [['scatter', ride, 'time', 'front_disp', '0', '1', '10'], (v) => assert.equal(v.x.length, 10)],
    [['channel_stats', ride, 'acc_frame_z,gps_speed', '0', '5'], (v) => assert.deepEqual(v.map((s) => s.key), ['acc_frame_z', 'gps_speed'])],
    [['analysis', ride, '0', '5', ...processed], (v) => assert.ok('front' in v && 'run' in v)],
    [['position_at', ride, '3'], (v) => assert.ok(Number.isFinite(v.latitude) && Number.isFinite(v.longitude))],
  ];
  for (const [args, expect] of cases) {
    const r = run(args);
    assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
    expect(JSON.parse(r.stdout));
  }
});

check('refused queries exit 1 with the reason, also where the engine answers an empty array', () => {
  const cases = [
    [['series', ride, 'front_filtred', '0', '1', '10', 'time', ...processed], 'channel "front_filtred" is not available in this recording'],
    [['series', ride, 'front_filtered', '0', '1', '10', 'time'], 'need --settings and --map'],
    [['series', ride, 'front_disp', '2', '1', '10', 'time'], 'invalid query: T0 (2 s) is after T1 (1 s)'],
    [['series', ride, 'front_disp', 'NaN', '1', '10', 'time'], 'invalid query: T0 and T1 must be times in seconds'],
    [['series', ride, 'front_disp', '0', '1', '10', 'speed'], 'invalid query: AXIS must be time or distance, got speed'],
    [['series', ride, 'front_disp', '0', '1', '0', 'time'], 'MAXPOINTS must be at least 1'],
    [['scatter', ride, 'time', 'nope', '0', '1', '10'], 'channel "nope" is not available'],
    [['channel_stats', ride, 'nope', '0', '1'], 'channel "nope" is not available'],
    [['channel_histogram', ride, 'front_disp', '0', '1', '0', 'NaN', 'NaN'], 'invalid query: bins must be at least 1'],
    [['analysis', ride, '0', '1'], 'the recording has not been processed yet'],
    [['spectrum', ride, 'acc_frame_z', '0', '0.1', '100'], 'for a spectrum'],
    [['time_near', ride, '10', '10', '0'], 'did not pass within 25 m'],
  ];
  for (const [args, reason] of cases) {
    const r = run(args);
    assert.equal(r.status, 1, `${args.join(' ')}: ${r.stdout}`);
    assert.ok(r.stderr.includes(reason), `${args.join(' ')}: ${r.stderr}`);
    assert.equal(typeof JSON.parse(r.stdout).error, 'string', args.join(' '));
  }
});

check('bad inputs are named: directories, FIFOs, devices, binary files, headers that do not match', () => {
  const fifo = at('pipe');
  execFileSync('mkfifo', [fifo]);
  mkdirSync(at('dir'));
  writeFileSync(at('binary.bin'), Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, ...Buffer.alloc(200), 3, 0, 0x3e, ...Buffer.alloc(300)]));
  const lines = readFileSync(ride, 'utf8').split('\n');
  writeFileSync(at('short-header.csv'), [lines[0].replace(/,[^,]*$/, ''), ...lines.slice(1)].join('\n'));
  const cases = [
    [at('dir'), 'is a directory, not a file'],
    [fifo, 'is a FIFO (named pipe), not a file'],
    ['/dev/zero', 'is a device, not a file'],
    [at('binary.bin'), 'binary data that neither decoder recognises: it is not a recording'],
    [at('short-header.csv'), 'the header line names 14 columns but the first row has 15 fields: the header does not match the rows'],
  ];
  for (const [path, message] of cases) {
    const r = run(['decode', path]);
    assert.equal(r.status, 1, path);
    assert.ok(r.stderr.includes(message), `${path}: ${r.stderr}`);
  }
  const zeros = run(['decode', '-'], Buffer.alloc(200_000));
  assert.equal(zeros.status, 1);
  assert.match(zeros.stderr, /all NUL padding/);
  const fromStdin = run(['duration', '-'], readFileSync(ride));
  assert.equal(fromStdin.status, 0, fromStdin.stderr);
});

check('options: the ADC bits given are reported as given, --settings needs --map', () => {
  for (const bits of ['99999', '99999999999999', '7']) {
    const r = run(['decode', ride, '--adc-bits', bits]);
    assert.equal(r.status, 1);
    assert.equal(r.stderr, `sondrel: adcBits must be between 8 and 16, got ${bits}\n`);
  }
  assert.equal(run(['decode', ride, '--adc-bits', 'twelve']).status, 2);
  assert.match(run(['decode', ride, '--rate', '0']).stderr, /sample rate must be a positive number, got 0/);
  assert.equal(run(['series', ride, 'time', '0', '1', '5', 'time', '--settings', settings]).status, 2);
});

check('ignored settings and travel-map members are named; a degenerate filter names its setting', () => {
  writeFileSync(at('typo.json'), '{"forkTravle": 100, "zeroMode": {"kind": "minFiltered", "frontAdc": 7}}');
  writeFileSync(at('extra-map.json'), JSON.stringify({ ...JSON.parse(readFileSync(map, 'utf8')), note: 'x' }));
  const r = run(['process', ride, at('typo.json'), at('extra-map.json')]);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, [
    'sondrel: warning: the settings member "forkTravle" was ignored: processing does not use it',
    'sondrel: warning: the settings member "zeroMode.frontAdc" was ignored: processing does not use it',
    'sondrel: warning: the travel map member "note" was ignored: processing does not use it',
    ''].join('\n'));
  writeFileSync(at('low.json'), '{"filterCutoffHz": 1e-9}');
  const low = run(['process', ride, at('low.json'), map]);
  assert.equal(low.status, 1);
  assert.match(low.stderr, /cannot filter front travel: .*; the setting filterCutoffHz \(1e-09 Hz\) gives no usable low-pass filter/);
  writeFileSync(at('deep.json'), `{"forkTravel": ${'['.repeat(200)}${']'.repeat(200)}}`);
  assert.match(run(['process', ride, at('deep.json'), map]).stderr, /invalid settings JSON: nesting deeper than 128 levels/);
});

check('query answers one JSON line for each query line, from one decode', () => {
  const input = [
    '# the length first',
    'duration',
    '',
    'channel_stats ["front_filtered", "rear_filtered"] 0 2',
    'series nope 0 1 5 time',
    'series shock_filtered 0 1 5 time',
    'bogus 1 2',
    'analysis 0 1 2',
  ].join('\n');
  const r = run(['query', ride, ...processed], input);
  assert.equal(r.status, 1, 'a refused line makes the run exit 1');
  const answers = r.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.equal(answers.length, 6);
  assert.equal(Math.round(answers[0]), 6);
  assert.deepEqual(answers[1].map((s) => s.key), ['front_filtered', 'rear_filtered']);
  assert.match(answers[2].error, /channel "nope"/);
  assert.equal(answers[3].x.length, 5);
  assert.match(answers[4].error, /bogus is not a query/);
  assert.match(answers[5].error, /analysis takes 2 arguments, got 3/);
  assert.match(r.stderr, /^sondrel: line 5: channel "nope"/m);
  assert.match(r.stderr, /^sondrel: line 7: bogus is not a query/m);
  assert.equal(run(['query', ride], 'duration\nflags\n').status, 0);
  assert.equal(run(['query', '-']).status, 2);
});

console.log(`${passed} passed, 0 failed`);
