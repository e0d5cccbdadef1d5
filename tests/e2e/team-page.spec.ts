// The team page with two users against the real back-end: the owner creates
// a team, renames it, gives it a picture and invites the second user, who
// accepts in "Messages"; roles change live on the member's page; the member
// is removed and the team deleted.
import { expect, test, type Page } from '@playwright/test';
import { backendUrl, type SeededUser } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { signedInOnEditor } from './support/desktop';
import { navigateInPage } from './support/session';

// A real 1×1 PNG, so the browser draws it.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

async function openAs(page: Page, displayName: string): Promise<SeededUser> {
  await installBridgeStandIn(page);
  const user = await signedInOnEditor(page, displayName.split(' ')[1]!.toLowerCase(), { displayName });
  await navigateInPage(page, '/team');
  await expect(page.getByRole('heading', { name: 'Team Overview' })).toBeVisible();
  return user;
}

const openMessages = (page: Page) => page.evaluate(() => (window as unknown as { __kinetrix: { emit(e: string): void } }).__kinetrix.emit('toggle:messages'));

test('two users: a team is made, joined, changed and deleted', async ({ browser }) => {
  test.setTimeout(90_000);
  const ownerPage = await (await browser.newContext()).newPage();
  const memberPage = await (await browser.newContext()).newPage();
  const errors: string[] = [];
  for (const p of [ownerPage, memberPage]) p.on('pageerror', (e) => errors.push(e.message));

  const owner = await openAs(ownerPage, 'Olga Owner');
  const member = await openAs(memberPage, 'Max Member');
  await ownerPage.getByRole('button', { name: 'Create Team' }).click();
  const info = ownerPage.getByRole('region', { name: 'Team', exact: true });
  await expect(info.locator('.name')).toHaveText('Default Team');
  await expect(info).toContainText(owner.email);

  // Rename.
  await ownerPage.getByRole('button', { name: 'Edit team name' }).click();
  await info.getByPlaceholder('Team name').fill('Gravity Crew');
  await info.getByPlaceholder('Team name').press('Enter');
  await expect(info.locator('.name')).toHaveText('Gravity Crew');

  // Picture: stored on the back-end and drawn from it.
  await ownerPage.getByLabel('Change team picture').setInputFiles({ name: 'team.png', mimeType: 'image/png', buffer: PNG });
  const picture = info.locator('img');
  await expect(picture).toHaveAttribute('src', new RegExp(`^${backendUrl()}/storage/o/[A-Za-z0-9_-]+$`));
  await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(1);

  // A bad address is refused in the page; then the member is invited.
  await ownerPage.getByRole('button', { name: 'Invite Team Member' }).click();
  const email = ownerPage.getByLabel('Email');
  await email.fill('not-an-address');
  await email.press('Enter');
  await expect(email).toBeVisible();
  await email.fill(member.email);
  await ownerPage.getByRole('button', { name: 'Send Invite Message' }).click();
  await expect(email).toBeHidden();
  const memberRow = ownerPage.getByRole('listitem', { name: 'Max Member' });
  await expect(memberRow).toContainText('Invite Pending');

  // The member accepts in "Messages" and sees roles as text, without the invite control.
  await expect(memberPage.getByRole('button', { name: 'Create Team' })).toBeVisible();
  await openMessages(memberPage);
  const inbox = memberPage.getByRole('dialog', { name: 'Messages' });
  await inbox.getByRole('button', { name: 'Accept' }).click();
  await expect(inbox.getByText('No Messages Found')).toBeVisible();
  await openMessages(memberPage);
  await expect(memberPage.getByRole('region', { name: 'Team', exact: true }).locator('.name')).toHaveText('Gravity Crew');
  const ownRowSeenByMember = memberPage.getByRole('listitem', { name: 'Max Member' });
  await expect(ownRowSeenByMember).toContainText('Viewer');
  await expect(memberPage.getByRole('listitem').first()).toHaveAccessibleName('Olga Owner'); // the owner first
  await expect(memberPage.locator('.member-list button')).toHaveCount(0);
  await expect(memberPage.getByRole('button', { name: 'Invite Team Member' })).toHaveCount(0);
  await expect(memberPage.getByRole('button', { name: 'Edit team name' })).toHaveCount(0);

  // The owner makes them Admin: the member's page changes without a reload.
  await expect(memberRow).not.toContainText('Invite Pending');
  await memberRow.locator('.select-button').click();
  await ownerPage.getByRole('option', { name: 'Admin' }).click();
  await expect(ownRowSeenByMember).toContainText('Admin');
  await expect(memberPage.getByRole('button', { name: 'Invite Team Member' })).toBeVisible();
  // The owner's own row cannot be changed.
  const ownerRow = ownerPage.getByRole('listitem', { name: 'Olga Owner' });
  await expect(ownerRow.getByRole('button', { name: 'Remove member from team' })).toBeDisabled();

  // Removal: the member is back to no team.
  await memberRow.getByRole('button', { name: 'Remove member from team' }).click();
  await expect(memberRow).toHaveCount(0);
  await expect(memberPage.getByRole('button', { name: 'Create Team' })).toBeVisible();

  // Deletion wants "delete-team" exactly.
  await ownerPage.getByRole('button', { name: 'Begin team delete' }).click();
  const modal = ownerPage.getByRole('dialog', { name: 'Delete Team' });
  const confirm = modal.getByLabel('Type "delete-team" to confirm');
  await confirm.fill('Delete-Team');
  await modal.getByRole('button', { name: 'Delete Team' }).click();
  await expect(modal.getByText('Invalid confirmation text')).toBeVisible();
  await confirm.fill('delete-team');
  await modal.getByRole('button', { name: 'Delete Team' }).click();
  await expect(modal).toBeHidden();
  await expect(ownerPage.getByRole('button', { name: 'Create Team' })).toBeVisible();
  expect(errors).toEqual([]);
});
