// The updater against a local HTTPS server on 127.0.0.1 with a throwaway
// certificate authority, and updates signed with minisign here:
// a good update installs (prehashed and legacy signatures) and its progress
// adds up to the download; a flipped byte (under either form of signature),
// another key, an edited trusted comment, an older version (offered as such,
// or passed off as newer under a genuine signature for the older one) and
// plain http are refused and nothing is installed.
//
//   node updater_test.mjs PATH_TO_kinetrix_update_probe
import assert from 'node:assert/strict';
import { execFileSync, execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, statSync } from 'node:fs';
import { createServer as createPlainServer } from 'node:http';
import { createServer } from 'node:https';
import { arch as osArch, tmpdir } from 'node:os';
import { join } from 'node:path';

const probe = process.argv[2];
if (!probe) throw new Error('usage: updater_test.mjs PATH_TO_kinetrix_update_probe');

const work = mkdtempSync(join(tmpdir(), 'kinetrix-updater-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
const at = (...p) => join(work, ...p);
const sh = (cmd, args, opts = {}) => execFileSync(cmd, args, { cwd: work, stdio: ['ignore', 'pipe', 'pipe'], ...opts });

// Throwaway certificate authority and a server certificate for 127.0.0.1.
sh('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'ca.key',
  '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Kinetrix Test CA']);
sh('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'server.key',
  '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
writeFileSync(at('san.ext'), 'subjectAltName=IP:127.0.0.1\n');
sh('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
  '-out', 'server.pem', '-days', '2', '-extfile', 'san.ext']);

// A second authority that did not sign the server's certificate.
sh('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'other-ca.key',
  '-out', 'other-ca.pem', '-days', '2', '-subj', '/CN=Another Test CA']);

// Release key and a stranger's key.
sh('minisign', ['-G', '-W', '-p', 'release.pub', '-s', 'release.key']);
sh('minisign', ['-G', '-W', '-p', 'other.pub', '-s', 'other.key']);
// The application reads its key as the base64 of the public-key file.
writeFileSync(at('release.pub.b64'), readFileSync(at('release.pub')).toString('base64'));

// The new version: an application folder packed as a gzip tar archive.
mkdirSync(at('new', 'lib'), { recursive: true });
writeFileSync(at('new', 'kinetrix'), 'version 3.2.0\n');
writeFileSync(at('new', 'kinetrix.bundle'), '');
writeFileSync(at('new', 'lib', 'data.txt'), randomBytes(300_000));
sh('tar', ['-czf', 'update.tar.gz', '-C', at('new'), '.']);
const archive = readFileSync(at('update.tar.gz'));
// The same files without the application folder's marker.
mkdirSync(at('loose'));
writeFileSync(at('loose', 'kinetrix'), 'version 3.2.0\n');
sh('tar', ['-czf', 'loose.tar.gz', '-C', at('loose'), '.']);
const loose = readFileSync(at('loose.tar.gz'));

// A release's trusted comment names its version; the updater holds the
// manifest's version to it.
function sign(file, key, legacy = false, trusted = 'timestamp:1\tfile:update.tar.gz\tversion:3.2.0') {
  const sig = `${file}.${key}${legacy ? '.legacy' : ''}.minisig`;
  sh('minisign', ['-S', ...(legacy ? ['-l'] : []), '-s', `${key}.key`, '-m', file, '-x', sig, '-t', trusted]);
  return readFileSync(at(sig), 'utf8');
}
const b64 = (text) => Buffer.from(text).toString('base64');

const good = sign('update.tar.gz', 'release');
const legacy = sign('update.tar.gz', 'release', true);
const stranger = sign('update.tar.gz', 'other');
const looseSigned = sign('loose.tar.gz', 'release');
const editedComment = good.replace(/^trusted comment: .*$/m, 'trusted comment: timestamp:1 file:other.tar.gz version:3.2.0');
// Genuine signatures made for other versions, and one whose comment names none.
const signedOlder = sign('update.tar.gz', 'release', false, 'timestamp:1 file:update.tar.gz version:3.0.9');
const signedLater = sign('update.tar.gz', 'release', false, 'timestamp:1 file:update.tar.gz version:3.3.0');
const signedNoVersion = sign('update.tar.gz', 'release', false, 'timestamp:1 file:update.tar.gz');
assert.notEqual(editedComment, good);
const flipped = Buffer.from(archive);
flipped[Math.floor(flipped.length / 2)] ^= 0x01;

let scenario = null;
const manifestQueries = [];
const server = createServer({ key: readFileSync(at('server.key')), cert: readFileSync(at('server.pem')) }, (req, res) => {
  const url = new URL(req.url, 'https://127.0.0.1');
  if (url.pathname === '/app-updates/update-info.json') {
    manifestQueries.push(url.search);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(scenario.manifest));
    return;
  }
  if (url.pathname === '/files/update.tar.gz') {
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': scenario.body.length });
    res.end(scenario.body);
    return;
  }
  res.writeHead(404);
  res.end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `https://127.0.0.1:${server.address().port}`;
const endpoint = `${origin}/app-updates/update-info.json?current_version={{current_version}}&target={{target}}` +
  '&arch={{arch}}&bundle_type={{bundle_type}}';

function manifest(version, signature, url = `${origin}/files/update.tar.gz`) {
  const arch = execFileSync('uname', ['-m']).toString().trim();
  return {
    version,
    notes: 'Faster solving.',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: { [`linux-${arch}`]: { url, signature: b64(signature) } },
  };
}

// A plain-http server with the same files: nothing may ever be fetched from it.
const plainRequests = [];
const plain = createPlainServer((req, res) => {
  plainRequests.push(req.url);
  res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': archive.length });
  res.end(archive);
});
await new Promise((r) => plain.listen(0, '127.0.0.1', r));
const plainOrigin = `http://127.0.0.1:${plain.address().port}`;

// One run of the probe against a fresh installed folder holding version 3.1.4.
async function update(name, s) {
  scenario = s;
  const root = at('runs', name);
  mkdirSync(join(root, 'Kinetrix'), { recursive: true });
  writeFileSync(join(root, 'Kinetrix', 'kinetrix'), 'version 3.1.4\n');
  if (!s.unmarked) writeFileSync(join(root, 'Kinetrix', 'kinetrix.bundle'), '');
  const out = await new Promise((resolve, reject) => {
    execFile(probe, [s.endpoint ?? endpoint, at('release.pub.b64'), at(s.ca ?? 'ca.pem'), join(root, 'Kinetrix'), '3.1.4'],
      { timeout: 60_000, maxBuffer: 64 << 20 }, (error, stdout, stderr) => (error ? reject(new Error(`${error}\n${stderr}`)) : resolve(stdout)));
  });
  const lines = out.split('\n').filter(Boolean);
  const events = lines.filter((l) => l.startsWith('EVENT ')).map((l) => JSON.parse(l.slice(6)));
  const error = lines.find((l) => l.startsWith('ERROR '))?.slice(6) ?? null;
  return {
    lines, events, error,
    installed: lines.includes('INSTALLED'),
    version: readFileSync(join(root, 'Kinetrix', 'kinetrix'), 'utf8'),
    leftovers: readdirSync(root).filter((n) => n !== 'Kinetrix'),
    root,
  };
}

let passed = 0;
const ok = (what) => { passed++; console.log(`ok - ${what}`); };

try {
  const first = await update('good', { manifest: manifest('3.2.0', good), body: archive });
  assert.equal(first.error, null, first.lines.join('\n'));
  assert.ok(first.installed);
  assert.equal(first.version, 'version 3.2.0\n');
  assert.equal(readFileSync(join(first.root, 'Kinetrix', 'lib', 'data.txt')).length, 300_000);
  assert.deepEqual(first.leftovers, [], 'no staging folder or archive is left beside the application');
  assert.equal(first.events[0].event, 'Started');
  assert.equal(first.events[0].data.contentLength, archive.length);
  assert.equal(first.events.at(-1).event, 'Finished');
  const progress = first.events.filter((e) => e.event === 'Progress');
  assert.ok(progress.length > 1, 'the download arrives in several chunks');
  assert.equal(progress.reduce((n, e) => n + e.data.chunkLength, 0), archive.length);
  const query = new URLSearchParams(manifestQueries[0]);
  assert.deepEqual([...query.keys()], ['current_version', 'target', 'arch', 'bundle_type']);
  assert.equal(query.get('current_version'), '3.1.4');
  assert.equal(query.get('target'), 'linux');
  assert.equal(query.get('arch'), execFileSync('uname', ['-m']).toString().trim());
  assert.equal(query.get('bundle_type'), 'tarball');
  assert.ok(statSync(join(first.root, 'Kinetrix')).isDirectory());
  ok(`a good update installs, its progress adds up to ${archive.length} bytes, the manifest query is filled in order (${osArch()})`);

  const old = await update('legacy', { manifest: manifest('3.2.0', legacy), body: archive });
  assert.equal(old.error, null, old.lines.join('\n'));
  assert.equal(old.version, 'version 3.2.0\n');
  ok('an update with a legacy (not prehashed) signature installs');

  const refusals = [
    ['flipped', { manifest: manifest('3.2.0', good), body: flipped },
      "The update's signature does not match the downloaded file."],
    // A legacy signature covers the file itself, and is checked against it too.
    ['flipped-legacy', { manifest: manifest('3.2.0', legacy), body: flipped },
      "The update's signature does not match the downloaded file."],
    ['stranger', { manifest: manifest('3.2.0', stranger), body: archive },
      /^The update was signed with another key \(key id [0-9A-F]{16}\) than the application's \(key id [0-9A-F]{16}\)\.$/],
    ['comment', { manifest: manifest('3.2.0', editedComment), body: archive },
      "The trusted comment of the update's signature does not match its signature."],
    ['garbage', { manifest: manifest('3.2.0', 'not a signature'), body: archive },
      'The update signature is not a valid minisign signature.'],
  ];
  for (const [name, s, message] of refusals) {
    const r = await update(name, s);
    assert.equal(r.installed, false, name);
    if (message instanceof RegExp) assert.match(r.error ?? '', message, name);
    else assert.equal(r.error, message, name);
    assert.equal(r.version, 'version 3.1.4\n', `${name}: the installed version is untouched`);
    assert.deepEqual(r.leftovers, [], `${name}: nothing is left beside the application`);
    // The download ran in full before the refusal.
    assert.equal(r.events.at(-1)?.event, 'Finished', name);
  }
  ok('a flipped byte (under a prehashed or a legacy signature), another key, an edited trusted comment and a broken signature are refused, nothing installed');

  const notApp = await update('not-an-app-folder', { manifest: manifest('3.2.0', good), body: archive, unmarked: true });
  assert.match(notApp.error ?? '', /^The folder .*Kinetrix is not an installed application folder, so the update was not installed\.$/);
  assert.equal(notApp.version, 'version 3.1.4\n');
  const looseRun = await update('loose-archive', {
    manifest: { ...manifest('3.2.0', looseSigned), platforms: undefined, url: `${origin}/files/update.tar.gz`, signature: b64(looseSigned) },
    body: loose });
  assert.equal(looseRun.error, 'The update archive is not an application folder, so it was not installed.');
  assert.equal(looseRun.version, 'version 3.1.4\n');
  assert.deepEqual(looseRun.leftovers, []);
  ok('only a marked application folder is replaced, and only by an archive of one (manifest with a top-level download)');

  for (const version of ['3.0.9', '3.1.4', '3.1.4-rc.1']) {
    const r = await update(`older-${version}`, { manifest: manifest(version, good), body: archive });
    assert.equal(r.installed, false);
    assert.ok(r.lines.includes(`NO-UPDATE The update server offers version ${version}, which is not newer than the running version 3.1.4.`),
      r.lines.join('\n'));
    assert.equal(r.events.length, 0, 'nothing is downloaded');
    assert.equal(r.version, 'version 3.1.4\n');
  }
  ok('a manifest that offers an older or the same version is no update');

  const rollbacks = [
    ['signed-older', manifest('3.2.0', signedOlder),
      "The update's signature is for version 3.0.9, which is not newer than the running version 3.1.4, so the update was not installed."],
    ['signed-other', manifest('3.2.0', signedLater),
      "The update's signature is for version 3.3.0, not for the offered version 3.2.0, so the update was not installed."],
    ['signed-unversioned', manifest('3.2.0', signedNoVersion),
      "The update's signature does not name the version it was made for, so the update was not installed."],
  ];
  for (const [name, offered, message] of rollbacks) {
    const r = await update(name, { manifest: offered, body: archive });
    assert.equal(r.error, message, name);
    assert.equal(r.installed, false, name);
    assert.equal(r.version, 'version 3.1.4\n', `${name}: the installed version is untouched`);
    assert.deepEqual(r.leftovers, [], `${name}: nothing is left beside the application`);
  }
  ok('an older signed archive offered as newer, and a signature for another version or for none, are refused');

  const httpDownload = await update('http-download', {
    manifest: manifest('3.2.0', good, `${plainOrigin}/files/update.tar.gz`), body: archive });
  assert.equal(httpDownload.error,
    `The update manifest gives a download address that is not secure (https): ${plainOrigin}/files/update.tar.gz`);
  assert.equal(httpDownload.events.length, 0, 'nothing is downloaded');
  const httpEndpoint = await update('http-endpoint', {
    manifest: manifest('3.2.0', good), body: archive, endpoint: endpoint.replace(origin, plainOrigin) });
  assert.match(httpEndpoint.error ?? '', /^The address of the update server is not a secure \(https\) address: http:\/\//);
  assert.deepEqual(plainRequests, [], 'no request went out over plain http');
  assert.equal(httpEndpoint.version, 'version 3.1.4\n');
  ok('plain http addresses for the manifest or the download are refused before any request');

  const queriesBefore = manifestQueries.length;
  const impostor = await update('impostor', { manifest: manifest('3.2.0', good), body: archive, ca: 'other-ca.pem' });
  assert.match(impostor.error ?? '', /^Could not reach the update server: .+\.$/);
  assert.equal(manifestQueries.length, queriesBefore, 'no request reached the server');
  assert.equal(impostor.version, 'version 3.1.4\n');
  ok('a server whose certificate the trusted authorities did not sign is not used');

  const bad = await update('bad-manifest', { manifest: { version: 'soon' }, body: archive });
  assert.equal(bad.error, 'The update manifest gives no valid version.');
  ok('a manifest without a valid version is a clear error');

  console.log(`${passed} passed, 0 failed`);
  server.close();
  plain.close();
  process.exit(0);
} catch (error) {
  console.error(error);
  server.close();
  plain.close();
  process.exit(1);
}
