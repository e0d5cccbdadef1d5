// kinetrix-assistant as a journey runs it against the run's back-end, with a
// grant file of the journey's own, and the approval page the user answers.
import { spawn } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { expect, type BrowserContext, type Page } from '@playwright/test';
import { backendUrl } from './backend';
import { backendBinary } from './global-setup';

export const assistantBinary = () =>
  process.env.KINETRIX_ASSISTANT_BIN ?? join(dirname(resolve(backendBinary())), 'relay', 'kinetrix-assistant');

export interface AssistantRun {
  code: number | null;
  out: string;
  err: string;
}

export function runAssistant(grantFile: string, args: string[]) {
  const child = spawn(assistantBinary(), ['--backend', backendUrl(), '--grant-file', grantFile, ...args]);
  let out = '';
  let err = '';
  child.stdout.on('data', (chunk: Buffer) => (out += chunk.toString()));
  child.stderr.on('data', (chunk: Buffer) => (err += chunk.toString()));
  const done = new Promise<AssistantRun>((resolveRun) => child.on('close', (code) => resolveRun({ code, out, err })));
  return { child, done, out: () => out };
}

export type ToolReply = { ok: true; result: Record<string, any> } | { ok: false; error: { code: string; message: string } };

/** One tool call through the relay; its reply whether the page answered or refused. */
export async function callTool(grantFile: string, name: string, args: Record<string, unknown> = {}): Promise<ToolReply> {
  const run = await runAssistant(grantFile, ['call', name, JSON.stringify(args)]).done;
  expect(run.out, run.err).not.toBe('');
  return JSON.parse(run.out) as ToolReply;
}

/** `connect`, approved by the user in a page of the browser context, signing in there with e-mail and password when it is not signed in there yet. */
export async function connectApproved(context: BrowserContext, grantFile: string, email: string, password: string, name: string) {
  const connect = runAssistant(grantFile, ['connect', '--no-browser', '--name', name]);
  const address = /http:\S+\/oauth\/authorize\?\S+/;
  await expect.poll(() => address.exec(connect.out())?.[0] ?? '').not.toBe('');
  const browser = await context.newPage();
  await browser.goto(address.exec(connect.out())![0]);
  // A browser still signed in on the back-end's pages goes straight to the approval.
  const approve = browser.getByRole('button', { name: 'Approve' });
  await expect(approve.or(browser.getByLabel('Email'))).toBeVisible();
  if (!(await approve.isVisible())) {
    await browser.getByLabel('Email').fill(email);
    await browser.getByLabel('Password').fill(password);
    await browser.getByRole('button', { name: 'Sign In' }).click();
  }
  await approve.click();
  const connected = await connect.done;
  expect(connected.code, connected.err).toBe(0);
  await expect(browser.getByText('The assistant has its answer. You can close this page.')).toBeVisible();
  await browser.close();
}

/** The Agent Access settings, opened from the app menu. */
export async function agentAccessModal(page: Page) {
  await page.getByRole('button', { name: 'Open app menu' }).click();
  await page.getByRole('menuitem', { name: 'Agent Access' }).click();
  const modal = page.getByRole('dialog', { name: 'Agent Access' });
  await expect(modal).toBeVisible();
  return modal;
}
