// The standalone kinetrix-backend under attack, on 127.0.0.1 only, with the
// usual descriptor limit (1,024): connections held open until there are no
// descriptors left, requests sent halfway, JSON nested 100,000 deep on an
// optimisation call and on a relay reply, a 200 MiB upload (to a guessed
// address and to a real one while commits go on), and a 256 MiB WebSocket
// message in 64 KiB frames. Then a signed-in user's commit must be answered
// within 100 ms and the back-end's memory (RSS) must be back under 64 MiB.
// Prints its figures; exits 1 when a check fails. Takes about half a minute.
//
//   node tests/soak/backend-soak.mjs [NATIVE_BUILD_DIR]   (make soak)
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const native = resolve(root, process.argv[2] ?? process.env.KINETRIX_NATIVE_DIR ?? 'build/native');
const binary = join(native, 'backend/kinetrix-backend');
const MiB = 1024 * 1024;
const failures = [];
const figure = (name, value) => console.log(`${name}: ${value}`);
const check = (ok, what) => {
  if (!ok) failures.push(what);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
};

// ---- the back-end ----
const work = mkdtempSync(join(tmpdir(), 'kinetrix-soak-'));
const data = join(work, 'data');
const child = spawn('bash', ['-c', 'ulimit -n 1024 && exec "$0" "$@"', binary, '--data-dir', data, '--port', '0', '--test-control'], {
  stdio: ['ignore', 'pipe', 'pipe'],
});
let log = '';
child.stderr.on('data', (chunk) => (log = (log + chunk).slice(-20_000)));
let ended = null;  // how the back-end ended, when it did before the end of the soak
const origin = await new Promise((done, fail) => {
  let out = '';
  child.stdout.on('data', (chunk) => {
    out += chunk;
    if (out.includes('\n')) done(String(JSON.parse(out.slice(0, out.indexOf('\n'))).url));
  });
  child.on('exit', (code) => fail(new Error(`kinetrix-backend ended with ${code}:\n${log}`)));
});
const port = Number(new URL(origin).port);
let stopping = false;
child.on('exit', (code, signal) => {
  if (stopping) return;
  ended = signal ?? `exit ${code}`;
  console.log(`the back-end ended: ${ended}`);
});
const controlToken = readFileSync(join(data, 'test-control.token'), 'utf8');
const rssMiB = () => {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) / 1024;
  } catch {
    return NaN;  // ended
  }
};

// A call; status 0 when there is no answer within 5 s (a deaf or ended back-end).
async function call(method, path, body, headers = {}) {
  try {
    const response = await fetch(`${origin}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', ...headers },
      body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
      signal: AbortSignal.timeout(5_000),
    });
    return { status: response.status, text: await response.text() };
  } catch (e) {
    return { status: 0, text: String(e) };
  }
}
const control = (method, path, body) => call(method, `/__test/${path}`, body, { 'X-Test-Control': controlToken });

const seeded = JSON.parse((await control('POST', 'users', { users: [{ email: 'soak@example.org', emailVerified: true }] })).text);
const uid = seeded.users[0].uid;
const custom = JSON.parse((await control('POST', 'custom-tokens', { uid })).text).token;
const idToken = JSON.parse((await call('POST', '/identity/sign-in-custom', { token: custom })).text).idToken;
const bearer = { Authorization: `Bearer ${idToken}` };
let commits = 0;
async function commit() {
  const started = performance.now();
  const r = await call('POST', '/db/commit', { writes: [{ op: 'set', path: `user-data/${uid}/soak/c${commits++}`, data: { n: commits } }] }, bearer);
  return { ok: r.status === 200, ms: performance.now() - started };
}
// Until `test` holds, asking every 50 ms, at most `ms`.
async function until(test, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await test()) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

figure('rss at start (MiB)', rssMiB().toFixed(1));
const started = Date.now();

// ---- H1: connections held open, requests sent halfway ----
function openSocket(firstBytes) {
  return new Promise((done) => {
    const s = connect({ host: '127.0.0.1', port });
    const state = { socket: s, closed: false, connected: false };
    // A back-end that stopped accepting leaves a connection hanging in its queue.
    s.setTimeout(2_000, () => s.destroy());
    s.on('connect', () => {
      state.connected = true;
      s.setTimeout(0);
      if (firstBytes) s.write(firstBytes);
      done(state);
    });
    s.on('error', (e) => {
      if (e.code === 'EMFILE') {
        console.error('this process ran out of descriptors itself: raise its limit (ulimit -n 4096)');
        process.exit(2);
      }
    });
    s.on('close', () => {
      state.closed = true;
      done(state);
    });
    s.on('data', () => {});
  });
}
async function openMany(count, firstBytes) {
  const out = [];
  for (let i = 0; i < count; i += 50) {
    out.push(...(await Promise.all(Array.from({ length: Math.min(50, count - i) }, () => openSocket(firstBytes)))));
  }
  return out;
}
const idle = await openMany(1100, '');
const half = await openMany(250, `POST /db/commit HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: 5000\r\n\r\n{"writes":`);
const attackers = [...idle, ...half];
const refused = () => attackers.filter((s) => s.connected && s.closed).length;
// Whatever cannot fit under the descriptor limit must be refused, not left waiting.
await until(() => refused() >= attackers.length - 1024, 3_000);
figure('attacking connections opened', attackers.length);
figure('of them closed at once (beyond the cap)', refused());
figure('of them never accepted (left in the queue)', attackers.filter((s) => !s.connected).length);
check(refused() >= attackers.length - 1024, 'connections beyond the cap are refused, not queued for ever');
const freed = await until(() => attackers.every((s) => s.closed), 20_000);
figure('seconds until every idle and half-sent connection was closed', ((Date.now() - started) / 1000).toFixed(1));
check(freed, 'idle and half-sent connections are closed by their deadlines');
check(await until(async () => (await commit()).ok, 5_000), 'the back-end accepts again once the attackers are gone');

// ---- H2: JSON nested 100,000 deep ----
const deep = '['.repeat(100_000) + ']'.repeat(100_000);
const optimize = await call('POST', '/core/optimize', `{"bike":{"points":${deep}}}`, bearer);
figure('deep JSON to /core/optimize', `${optimize.status} ${optimize.text.slice(0, 80)}`);
check(optimize.status === 422, 'deep JSON on /core/optimize is refused');

// A raw WebSocket client: the upgrade, then masked frames as given.
function frame(opcode, payload, fin = true) {
  const n = Buffer.byteLength(payload);
  const first = (fin ? 0x80 : 0) | opcode;
  let head;
  if (n < 126) {
    head = Buffer.from([first, 0x80 | n]);
  } else if (n < 65536) {
    head = Buffer.from([first, 0x80 | 126, n >> 8, n & 0xff]);
  } else {
    head = Buffer.alloc(10);
    head[0] = first;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  const mask = randomBytes(4);
  const body = Buffer.from(payload);
  for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
  return Buffer.concat([head, mask, body]);
}
function openWebSocket(path, headers) {
  return new Promise((done, fail) => {
    const s = connect({ host: '127.0.0.1', port });
    const key = randomBytes(16).toString('base64');
    let head = '';
    const ws = { socket: s, closed: false, text: '' };
    s.on('error', () => {});
    s.on('close', () => {
      ws.closed = true;
      fail(new Error('closed before the upgrade'));  // nothing once upgraded
    });
    s.once('connect', () => {
      const extra = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`);
      s.write(
        `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n${extra.join('')}\r\n`,
      );
    });
    const onData = (chunk) => {
      head += chunk.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      s.off('data', onData);
      s.on('data', (more) => (ws.text += more.toString('latin1')));
      if (head.startsWith('HTTP/1.1 101')) done(ws);
      else fail(new Error(`no upgrade: ${head.split('\r\n')[0]}`));
    };
    s.on('data', onData);
  });
}
// An AI app's access token (registration and the whole approval), so that a call waits for the page's reply.
async function grantToken() {
  const verifier = randomBytes(32).toString('base64url');
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  const redirectUri = 'http://127.0.0.1:45678/callback';
  const client = JSON.parse((await call('POST', '/oauth/register', { client_name: 'Soak', redirect_uris: [redirectUri] })).text);
  const query = new URLSearchParams({ response_type: 'code', client_id: client.client_id, redirect_uri: redirectUri, code_challenge: challenge, code_challenge_method: 'S256', state: 's' });
  const opened = await fetch(`${origin}/oauth/authorize?${query}`, { redirect: 'manual' });
  const cookie = (opened.headers.getSetCookie()[0] ?? '').split(';')[0];
  if (!cookie) throw new Error(`no cookie from the authorisation request (${opened.status})`);
  const request = new URL(opened.headers.get('location'), origin).searchParams.get('request');
  const custom = JSON.parse((await call('POST', '/core/auth/agent-token', {}, bearer)).text).customToken;
  const approved = JSON.parse((await call('POST', `/app/authorize/${request}/approve`, { customToken: custom }, { ...bearer, Cookie: cookie })).text);
  const code = new URL(approved.redirectTo).searchParams.get('code');
  const form = new URLSearchParams({ grant_type: 'authorization_code', code, code_verifier: verifier, client_id: client.client_id, redirect_uri: redirectUri });
  const traded = await call('POST', '/oauth/token', form.toString(), { 'Content-Type': 'application/x-www-form-urlencoded' });
  return JSON.parse(traded.text).access_token;
}
// An MCP tools/call of list_bikes with its session.
async function mcpListBikes(token) {
  const auth = { Authorization: `Bearer ${token}`, Accept: 'application/json, text/event-stream' };
  const init = await fetch(`${origin}/`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...auth },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'soak', version: '1' } } }),
  });
  const session = init.headers.get('mcp-session-id') ?? '';
  return call('POST', '/', { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'list_bikes', arguments: {} } }, { ...auth, 'Mcp-Session-Id': session });
}
try {
  const grant = await grantToken();
  const relay = await openWebSocket('/relay', { Origin: origin, 'Sec-WebSocket-Protocol': `tarvo-agent-relay, ${idToken}` });
  relay.socket.write(frame(1, JSON.stringify({ type: 'hello', protocol: 1, app: 'Desktop', system: 'Linux' })));
  await until(() => relay.text.includes('welcome'), 5_000);
  const answer = mcpListBikes(grant);
  await until(() => /"type":"command"/.test(relay.text), 5_000);
  const id = /"type":"command"[^}]*?"id":"([^"]+)"|"id":"([^"]+)"[^}]*?"type":"command"/.exec(relay.text)?.slice(1).find(Boolean);
  relay.socket.write(frame(1, `{"type":"reply","id":"${id}","ok":true,"result":${deep}}`));
  relay.socket.write(frame(1, 'ping'));
  check(await until(() => relay.text.includes('pong'), 5_000), 'a relay reply nested 100,000 deep is dropped and the socket still answers');
  relay.socket.write(frame(1, JSON.stringify({ type: 'reply', id, ok: true, result: { bikes: [] } })));
  const answered = await answer;
  check(answered.status === 200, `the waiting call gets the real reply (${answered.status})`);
  relay.socket.destroy();
} catch (e) {
  check(false, `a relay reply nested 100,000 deep is dropped (${e.message})`);
}
check((await commit()).ok, 'the back-end lives on after both deep documents');

// ---- M1: huge bodies ----
function upload(path, size, { waitForAnswer = true } = {}) {
  return new Promise((done) => {
    const s = connect({ host: '127.0.0.1', port });
    let answer = '';
    let sent = 0;
    s.on('error', () => done({ answer, sent }));
    s.on('data', (c) => {
      answer += c.toString('latin1');
      if (!waitForAnswer || answer.includes('\r\n\r\n')) {
        s.destroy();
        done({ answer, sent });
      }
    });
    s.on('close', () => done({ answer, sent }));
    s.setTimeout(30_000, () => s.destroy());  // no answer: a deaf back-end
    s.on('connect', () => {
      s.write(`PUT ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/octet-stream\r\nContent-Length: ${size}\r\n\r\n`);
      const piece = Buffer.alloc(MiB, 0x61);
      const pump = () => {
        while (sent < size) {
          sent += piece.length;
          if (!s.write(piece)) return s.once('drain', pump);
        }
      };
      pump();
    });
  });
}
let peakRss = 0;
const sampler = setInterval(() => (peakRss = Math.max(peakRss, rssMiB())), 20);
const guessed = await upload('/core/daq/failed-files/upload/guessed', 200 * MiB);
figure('200 MiB to a guessed upload address', `${guessed.answer.split('\r\n')[0]} after ${(guessed.sent / MiB).toFixed(0)} MiB sent`);
check(guessed.answer.startsWith('HTTP/1.1 404'), 'an upload to an unknown address is refused on its headers');

const reported = await call('POST', '/core/daq/failed-files', { fileName: 'big.bin', reason: 'soak' }, bearer);
const report = reported.status === 200 ? JSON.parse(reported.text) : { url: `${origin}/core/daq/failed-files/upload/none` };
const uploadStart = performance.now();
let uploading = true;
const real = upload(new URL(report.url).pathname, 200 * MiB).then((r) => {
  uploading = false;
  return r;
});
const during = [];
while (uploading) during.push(await commit());
const realAnswer = await real;
const uploadSeconds = (performance.now() - uploadStart) / 1000;
const sorted = during.map((c) => c.ms).sort((a, b) => a - b);
figure('200 MiB upload', `${realAnswer.answer.split('\r\n')[0]} in ${uploadSeconds.toFixed(1)} s`);
figure('commits answered during the upload', `${during.filter((c) => c.ok).length} (p50 ${sorted[Math.floor(sorted.length / 2)]?.toFixed(1)} ms, max ${sorted.at(-1)?.toFixed(1)} ms)`);
check(realAnswer.answer.startsWith('HTTP/1.1 200'), 'a real 200 MiB upload is stored');
check(during.filter((c) => c.ok).length >= 20, 'commits keep flowing during a large upload');

let wsSent = 0;
try {
  const listen = await openWebSocket('/db/listen', {});
  const piece = 'x'.repeat(64 * 1024 - 16);
  for (let i = 0; i < 4096 && !listen.closed; i++) {
    if (!listen.socket.write(frame(i === 0 ? 1 : 0, piece, false))) await new Promise((r) => listen.socket.once('drain', r).once('close', r));
    wsSent += piece.length;
  }
  check(await until(() => listen.closed, 10_000), 'a 256 MiB message in 64 KiB frames ends its socket');
  listen.socket.destroy();
} catch (e) {
  check(false, `a 256 MiB message in 64 KiB frames ends its socket (${e.message})`);
}
figure('WebSocket message bytes sent before the socket ended (MiB)', (wsSent / MiB).toFixed(1));
clearInterval(sampler);
figure('peak rss during the uploads and the fragmented message (MiB)', peakRss.toFixed(1));

// ---- afterwards ----
const last = await commit();
figure('a signed-in commit afterwards (ms)', last.ms.toFixed(1));
check(last.ok && last.ms < 100, 'a commit is answered within 100 ms afterwards');
let rss = rssMiB();
await until(() => (rss = rssMiB()) < 64, 5_000);
figure('rss afterwards (MiB)', rss.toFixed(1));
check(rss < 64, 'the back-end is back under 64 MiB');
figure('soak seconds', ((Date.now() - started) / 1000).toFixed(1));
check(!ended, 'the back-end ran to the end');

if (!ended) {
  stopping = true;
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
}
rmSync(work, { recursive: true, force: true });
if (failures.length) {
  console.log(`\n${failures.length} check(s) failed; the back-end's last log lines:\n${log.split('\n').slice(-30).join('\n')}`);
  process.exit(1);
}
