// The update prompt at start, with the stand-in's updater: the offer, the
// download's progress in one toast, the install and the restart; a failed
// install in the error dialog.
import { expect, test } from '@playwright/test';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { signedInOnEditor, toast } from './support/desktop';

test('an update is offered, downloaded with its progress, installed and restarted into', async ({ page }) => {
  await installBridgeStandIn(page, {
    update: {
      version: '3.2.0',
      body: 'Faster solves.',
      events: [
        { event: 'Started', data: { contentLength: 2_000_000 } },
        { event: 'Progress', data: { chunkLength: 1_000_000 } },
        'pause',
        { event: 'Progress', data: { chunkLength: 1_000_000 } },
        { event: 'Finished', data: {} },
        'pause',
      ],
    },
    dialogs: { message: ['Install', 'Restart'] },
  });
  await signedInOnEditor(page, 'update');
  const shell = standIn(page);
  await expect(toast(page, 'info', 'Downloading update… 50%')).toBeVisible();
  await shell.resumeUpdate();
  await expect(toast(page, 'info', 'Installing update…')).toBeVisible();
  await shell.resumeUpdate();
  await expect(toast(page, 'info', /update/)).toHaveCount(0);
  await expect.poll(async () => (await shell.windowState()).restarts).toBe(1);

  const questions = (await shell.calls('plugin:dialog|message')).map((c) => c.args);
  expect(questions).toEqual([
    {
      message: 'Kinetrix 3.2.0 is available.\n\nFaster solves.',
      title: 'Update available',
      kind: 'info',
      buttons: { ok: 'Install', cancel: 'Later' },
    },
    {
      message: 'Restart now to finish updating? Any unsaved changes will be lost.',
      title: 'Update installed',
      kind: 'info',
      buttons: { ok: 'Restart', cancel: 'Later' },
    },
  ]);
});

test('a failed install is told in the error dialog, and long release notes are left out of the offer', async ({ page }) => {
  await installBridgeStandIn(page, {
    update: { version: '3.2.0', body: 'x'.repeat(301), events: [], fail: 'The update was not signed with the configured key.' },
    dialogs: { message: ['Install'] },
  });
  await signedInOnEditor(page, 'update-failed');
  const shell = standIn(page);
  await expect.poll(async () => (await shell.calls('plugin:dialog|message')).length).toBe(2);
  const [offer, failure] = (await shell.calls('plugin:dialog|message')).map((c) => c.args);
  // Notes over 300 characters are left out of the question.
  expect(offer!.message).toBe('Kinetrix 3.2.0 is available.');
  expect(failure).toEqual({
    message: 'Kinetrix 3.2.0 could not be installed.\n\nThe update was not signed with the configured key.',
    title: 'Update failed',
    kind: 'error',
  });
  await expect(toast(page, 'info', /update/)).toHaveCount(0);
  expect((await shell.windowState()).restarts).toBe(0);
});
