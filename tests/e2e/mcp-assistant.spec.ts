// An outside AI app connects to the back-end's MCP server the way the setup
// texts tell the user: the official TypeScript SDK finds the server at the
// address the Agent Access settings show, discovers its OAuth metadata,
// registers, sends the user to the approval page (approved here in
// Chromium), trades the code, lists the tools and works on the open bike.
// The address is the back-end's origin itself, as the SDK writes it back
// (with a trailing slash) in its resource parameters.
// Switching Agent Access off revokes the grant: the next call is refused.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { UnauthorizedError, type OAuthClientProvider } from '@modelcontextprotocol/sdk/client/auth.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import type { OAuthClientInformationMixed, OAuthTokens } from '@modelcontextprotocol/sdk/shared/auth.js';
import { expect, test } from '@playwright/test';
import { agentAccessModal } from './support/assistant';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { putBike, signedInOnEditor } from './support/desktop';

const PASSWORD = 'a good password';
const REDIRECT = 'http://127.0.0.1:45681/callback';

/** An app's OAuth state kept in memory; the authorisation address it would open is handed to the test. */
class JourneyProvider implements OAuthClientProvider {
  client?: OAuthClientInformationMixed;
  saved?: OAuthTokens;
  verifier = '';
  opened: URL[] = [];
  get redirectUrl() {
    return REDIRECT;
  }
  get clientMetadata() {
    return {
      client_name: 'Journey MCP app',
      redirect_uris: [REDIRECT],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      token_endpoint_auth_method: 'none',
    };
  }
  state() {
    return 'journey-state';
  }
  clientInformation() {
    return this.client;
  }
  saveClientInformation(info: OAuthClientInformationMixed) {
    this.client = info;
  }
  tokens() {
    return this.saved;
  }
  saveTokens(tokens: OAuthTokens) {
    this.saved = tokens;
  }
  redirectToAuthorization(url: URL) {
    this.opened.push(url);
  }
  saveCodeVerifier(verifier: string) {
    this.verifier = verifier;
  }
  codeVerifier() {
    return this.verifier;
  }
}

const structured = (result: unknown) => (result as { structuredContent: Record<string, any> }).structuredContent;

test('an MCP client connects through OAuth with the user\'s approval, edits the open bike, and is refused once access goes off', async ({ page }) => {
  test.setTimeout(120_000);
  await installBridgeStandIn(page);
  const user = await signedInOnEditor(page, 'mcp-journey', { password: PASSWORD });
  const bike = await putBike(page);

  // Agent Access on; the settings name the server the app is to be given: the back-end's origin, in every setup text.
  const modal = await agentAccessModal(page);
  await modal.getByRole('switch', { name: 'Agent Access' }).click();
  await expect(modal.getByText('Connected. AI apps can reach this app while it is open.')).toBeVisible();
  const sessionName = (await modal.locator('[data-test="agent-session-name"]').textContent())!.trim();
  const address = (await modal.locator('code', { hasText: /^http:\/\/\S+$/ }).first().textContent())!.trim();
  expect(address).toBe(process.env.KINETRIX_BACKEND_URL);
  await modal.getByRole('tab', { name: 'Claude Code' }).click();
  await expect(modal.getByText(`claude mcp add --transport http kinetrix ${address}`, { exact: true })).toBeVisible();
  await page.keyboard.press('Escape');

  // The app's first call is refused: it discovers, registers and asks the user.
  const provider = new JourneyProvider();
  const first = new StreamableHTTPClientTransport(new URL(address), { authProvider: provider });
  await expect(new Client({ name: 'journey', version: '1.0.0' }).connect(first)).rejects.toBeInstanceOf(UnauthorizedError);
  expect(provider.client?.client_id).toBeTruthy();
  expect(provider.opened).toHaveLength(1);

  const browser = await page.context().newPage();
  let code = '';
  await browser.route(`${REDIRECT}**`, async (route) => {
    const back = new URL(route.request().url());
    expect(back.searchParams.get('state')).toBe('journey-state');
    code = back.searchParams.get('code') ?? '';
    await route.fulfill({ contentType: 'text/plain', body: 'The app has its answer.' });
  });
  await browser.goto(provider.opened[0]!.toString());
  await expect(browser).toHaveURL(/\/login\?next=/);
  await browser.getByLabel('Email').fill(user.email);
  await browser.getByLabel('Password').fill(PASSWORD);
  await browser.getByRole('button', { name: 'Sign In' }).click();
  await expect(browser.getByRole('heading', { name: 'Journey MCP app' })).toBeVisible();
  await expect(browser.getByText('Unverified app')).toBeVisible();
  await browser.getByRole('button', { name: 'Approve' }).click();
  await expect(browser.getByText('The app has its answer.')).toBeVisible();
  await first.finishAuth(code);
  expect(provider.saved?.access_token).toBeTruthy();

  const client = new Client({ name: 'journey', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(address), { authProvider: provider }));
  const { tools } = await client.listTools();
  expect(tools).toHaveLength(29);
  expect(tools.find((t) => t.name === 'read_bike')?.annotations?.readOnlyHint).toBe(true);

  const sessions = structured(await client.callTool({ name: 'list_sessions', arguments: {} })).sessions;
  expect(sessions.map((s: { name: string }) => s.name)).toEqual([sessionName]);
  const bikes = structured(await client.callTool({ name: 'list_bikes', arguments: { session: sessionName } })).bikes;
  expect(bikes.map((b: { handle: string }) => b.handle)).toContain(bike);

  // edit_bike moves every size's reach; the Geometry tab shows it, and undo puts it back.
  await page.getByRole('tab', { name: 'Geometry' }).click();
  const reach = page.locator('.tab-geometry [data-row="reach"] input');
  const before = await reach.inputValue();
  const reaches = await page.evaluate(
    () => (window as unknown as { __kinetrix: { editor: { geometry(): { reach: number[] } | null } } }).__kinetrix.editor.geometry()!.reach,
  );
  const ops = reaches.map((value, size) => ({ op: 'setGeo', field: 'reach', size, value: value + 17 }));
  const edited = await client.callTool({ name: 'edit_bike', arguments: { bike, ops } });
  expect(edited.isError, JSON.stringify(edited)).toBe(false);
  await expect(reach).toHaveValue(String(Number(before) + 17));
  const undone = await client.callTool({ name: 'undo', arguments: { bike } });
  expect(undone.isError, JSON.stringify(undone)).toBe(false);
  await expect(reach).toHaveValue(before);

  // A refusal comes back as a tool error with its code.
  const refused = await client.callTool({ name: 'close_bike', arguments: { bike: 'no-such-bike' } });
  expect(refused.isError).toBe(true);
  expect(structured(refused).error.code).toBe('unknown-bike');

  // Agent Access off revokes every grant: the app's next call is refused.
  const again = await agentAccessModal(page);
  await again.getByRole('switch', { name: 'Agent Access' }).click();
  await expect(again.getByText('Agent access is off.')).toBeVisible();
  await expect
    .poll(async () => {
      try {
        await client.callTool({ name: 'list_sessions', arguments: {} });
        return 'answered';
      } catch (error) {
        // The access token is refused (401) and so is its refresh token, so the SDK gives up.
        const refused = error instanceof UnauthorizedError || (error as Error).name === 'InvalidGrantError';
        return refused ? 'refused' : String(error);
      }
    })
    .toBe('refused');
  await client.close();
});
