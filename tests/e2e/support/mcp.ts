// The back-end's MCP server as journeys reach it: an access token won through
// the OAuth flow over plain HTTP (the approval as the signed-in user would
// give it), and a loopback relay that adds the token to every request for a
// client that cannot send one (the protocol's conformance suite).
import { createHash, randomBytes } from 'node:crypto';
import { createServer, request, type Server } from 'node:http';
import { backendUrl, customToken } from './backend';

const b64url = (bytes: Buffer) => bytes.toString('base64url');

async function json(response: Response): Promise<Record<string, any>> {
  const body = (await response.json()) as Record<string, any>;
  if (!response.ok) throw new Error(`${response.url} answered ${response.status}: ${JSON.stringify(body)}`);
  return body;
}

/** An access token of the user for the MCP server, through registration, authorisation, approval and the code. */
export async function mcpAccessToken(uid: string): Promise<string> {
  const base = backendUrl();
  const redirect = 'http://127.0.0.1:9/callback';
  const client = await json(
    await fetch(`${base}/oauth/register`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ client_name: 'Conformance', redirect_uris: [redirect] }),
    }),
  );
  const verifier = b64url(randomBytes(48));
  const query = new URLSearchParams({
    response_type: 'code',
    client_id: client.client_id,
    redirect_uri: redirect,
    code_challenge: b64url(createHash('sha256').update(verifier).digest()),
    code_challenge_method: 'S256',
    state: 'conformance',
  });
  const authorized = await fetch(`${base}/oauth/authorize?${query}`, { redirect: 'manual' });
  const requestId = new URL(authorized.headers.get('location')!, base).searchParams.get('request')!;
  const cookie = authorized.headers.get('set-cookie')!.split(';')[0]!;
  const signedIn = await json(
    await fetch(`${base}/identity/sign-in-custom`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ token: await customToken(uid) }),
    }),
  );
  const bearer = { Authorization: `Bearer ${signedIn.idToken}`, 'Content-Type': 'application/json' };
  const custom = await json(await fetch(`${base}/core/auth/agent-token`, { method: 'POST', headers: bearer }));
  const approved = await json(
    await fetch(`${base}/app/authorize/${requestId}/approve`, {
      method: 'POST',
      headers: { ...bearer, Cookie: cookie },
      body: JSON.stringify({ customToken: custom.customToken }),
    }),
  );
  const code = new URL(approved.redirectTo).searchParams.get('code')!;
  const tokens = await json(
    await fetch(`${base}/oauth/token`, {
      method: 'POST',
      body: new URLSearchParams({ grant_type: 'authorization_code', code, code_verifier: verifier, client_id: client.client_id, redirect_uri: redirect }),
    }),
  );
  return String(tokens.access_token);
}

/**
 * A loopback server that passes every request on to the back-end with the
 * access token added. Host and Origin naming the relay itself are turned into
 * the back-end's, any other value goes on unchanged (so a foreign Host is
 * still refused by the back-end).
 */
export async function tokenRelay(token: string): Promise<{ url: string; close: () => Promise<void> }> {
  const target = new URL(backendUrl());
  const server: Server = createServer((incoming, outgoing) => {
    const own = `127.0.0.1:${(server.address() as { port: number }).port}`;
    const headers = { ...incoming.headers };
    if (headers.host === own || headers.host === own.replace('127.0.0.1', 'localhost')) headers.host = target.host;
    if (headers.origin === `http://${own}`) headers.origin = target.origin;
    headers.authorization ??= `Bearer ${token}`;
    const forward = request(
      { host: target.hostname, port: target.port, method: incoming.method, path: incoming.url, headers },
      (answer) => {
        outgoing.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(outgoing);
      },
    );
    forward.on('error', () => outgoing.destroy());
    incoming.pipe(forward);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as { port: number };
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}
