// The texts of the Agent Access settings, the approval page and the account
// page's block, and the setup instructions of the four assistant clients.
import type { AccessStatus } from './controller';

export const SERVER_NAME = 'kinetrix';

export const PANEL_INTRO =
  'Let an AI app such as Claude or ChatGPT work with your bike models. A connected AI app stays signed in to your account until you revoke it in the application or switch Agent Access off here. Agents can:';
export const PANEL_ABILITIES = [
  'open bikes in their own headless sessions',
  'connect to your web sessions and edit open bikes',
  'view kinematic results, bike data, and run optimization studies',
  'save bikes when prompted',
] as const;
export const SWITCH_LABEL = 'Agent Access';
export const DISCONNECT_FAILED = 'Your AI apps could not all be disconnected. ';
export const SESSION_NAME_HINT = 'Give your AI app this name when it asks which session to use.';
export const COPY_SESSION_NAME = 'Copy session name to clipboard';
export const COPY_ADDRESS = 'Copy address to clipboard';
export const copyCommandLabel = (client: string) => `Copy ${client} command to clipboard`;
export const COPY_FAILED = 'Could not copy to the clipboard.';
export const COPIED_MARK_MS = 1_500;

export const STATUS_TEXT: Record<AccessStatus, string> = {
  off: 'Agent access is off.',
  connecting: 'Connecting...',
  connected: 'Connected. AI apps can reach this app while it is open.',
  waiting: 'Paused while you are away. It reconnects when you next use the app.',
  stopped: 'Agent access is off.',
  unsupported: 'This version of the app can no longer connect. Update the app to use agent access.',
};

/** Fills each {} in turn. */
export function fill(template: string, ...values: string[]): string {
  let i = 0;
  return template.replace(/\{\}/g, () => values[i++] ?? '');
}

export interface SetupClient {
  name: 'Claude' | 'Claude Code' | 'ChatGPT' | 'Codex';
  kind: 'steps' | 'command';
  text: string;
  after?: string;
  /** The client's new-chat page, for the quick-start link. */
  chatUrl?: string;
  /** The client's add-connector page, for the shortcut link. */
  connectorUrl?: string;
}

export const SETUP_CLIENTS: readonly SetupClient[] = [
  {
    name: 'Claude',
    kind: 'steps',
    text: 'In Claude, go to Customize > Connectors, choose + Add, then Add custom connector. Name it {} and give it the URL {}. On a Team or Enterprise plan, an owner adds it first under Organization settings > Connectors.',
    chatUrl: 'https://claude.ai/new',
    connectorUrl: 'https://claude.ai/settings/connectors',
  },
  {
    name: 'Claude Code',
    kind: 'command',
    text: 'claude mcp add --transport http {} {}',
    after: 'Run /mcp inside Claude Code and authenticate {}.',
  },
  {
    name: 'ChatGPT',
    kind: 'steps',
    text: 'In ChatGPT on the web, open Plugins, choose the plus button, then Add custom MCP server. Name it {}, enter the server URL {}, choose OAuth as its authentication, then create the plugin and install it.',
    chatUrl: 'https://chatgpt.com/',
  },
  { name: 'Codex', kind: 'command', text: 'codex mcp add {} --url {}', after: 'Sign in with codex mcp login {}.' },
];

export const SHORTCUT_HINT =
  'This opens the Add custom connector dialog with the name and URL filled in, for you to confirm.';

/** The shortcut link to a client's add-connector dialog with the name and address filled in. */
export function connectorLink(client: SetupClient, serverAddress: string): string | null {
  if (!client.connectorUrl) return null;
  const url = new URL(client.connectorUrl);
  url.searchParams.set('modal', 'add-custom-connector');
  url.searchParams.set('connectorName', SERVER_NAME);
  url.searchParams.set('connectorUrl', serverAddress);
  return url.toString();
}

/** The quick-start link: the client's new chat with a prompt to walk the user through connecting. */
export function quickStartLink(client: SetupClient, serverAddress: string, docsPage: string): string | null {
  if (!client.chatUrl) return null;
  const url = new URL(client.chatUrl);
  url.searchParams.set(
    'q',
    `Please read ${docsPage}.md and walk me through connecting Agent Access to you, one step at a time. The server address is ${serverAddress}.`,
  );
  return url.toString();
}
export const quickStartTooltip = (client: string) => `Have ${client} walk you through connecting`;

// The approval page.
export const AUTH_TEXTS = {
  loadingTitle: 'Checking sign-in request',
  wantsAccess: 'Wants to access your Kinetrix account from',
  explanation:
    'It can work with the bikes open in your Kinetrix app and with copies of your saved bikes, and save bikes to your own or your team’s library when you ask. It stays signed in to your Kinetrix account until you remove it or switch Agent Access off.',
  unverified: 'Unverified app',
  cancel: 'Cancel',
  approve: 'Approve',
  expiredTitle: 'Sign-in request expired',
  expiredText: 'This request is no longer valid. Start the connection again from your AI app.',
  errorTitle: 'Connection failed',
  tryAgain: 'Try Again',
  invalidTitle: 'Invalid sign-in request',
  invalidText:
    'This link did not come from an AI app connecting to Kinetrix. Start the connection again from your AI app.',
} as const;

// The account page's block.
export const APPS_HEADING = 'Connected AI apps';
export const NO_APPS = 'No AI apps are connected.';
export const RETRY = 'Retry';
export const REVOKE = 'Revoke';
