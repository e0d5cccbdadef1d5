// @vitest-environment happy-dom
// The team page's rules and its small components: the members' order, the
// picture change with its limits, a member row as the owner and as anybody
// else sees it, and the deletion's confirmation.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import type { TeamMember } from '@/cloud/documents/account';
import { ACCOUNT_CONTEXT } from './accountContext';
import { refusedResult, scriptedAccountContext } from './accountTesting';
import MemberInfo from './MemberInfo.vue';
import {
  IMAGE_TOO_LARGE,
  IMAGE_UPLOAD_FAILED,
  INVALID_CONFIRMATION,
  PICTURE_LIMIT_BYTES,
  changeTeamPicture,
  isTeamAdmin,
  isTeamOwner,
  sortMembers,
} from './team';
import TeamDeleteModal from './TeamDeleteModal.vue';

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const member = (uid: string, display_name: string, fields: Partial<TeamMember> = {}): TeamMember => ({
  id: uid,
  uid,
  email: `${uid}@example.org`,
  display_name,
  picture: '',
  permissions: 0,
  pending: false,
  ...fields,
});

describe('team rules', () => {
  it('members: the owner first, then by name, an unnamed member by address', () => {
    const sorted = sortMembers(
      [member('zed', 'Zoe'), member('own', 'Walter', { permissions: 2 }), member('ann', ''), member('bob', 'bea')],
      'own',
    );
    expect(sorted.map((m) => m.uid)).toEqual(['own', 'ann', 'bob', 'zed']);
  });

  it.each([
    ['the owner', { sub: 'u1', team_id: 'u1', team_perm: 2 as const }, true, true],
    ['an Admin who is not the owner', { sub: 'u2', team_id: 'u1', team_perm: 2 as const }, false, true],
    ['an Editor', { sub: 'u3', team_id: 'u1', team_perm: 1 as const }, false, false],
    ['nobody in a team', { sub: 'u4', team_perm: 0 as const }, false, false],
  ])('%s: owner %s, admin %s', (_, claims, owner, admin) => {
    expect([isTeamOwner(claims), isTeamAdmin(claims)]).toEqual([owner, admin]);
  });
});

describe('the team picture', () => {
  const claims = { sub: 'u1', team_id: 'u1', team_perm: 2 as const, email: 'u1@example.org', app_admin: false };
  const team = { team_owner: 'u1@example.org', name: 'Riders', imageUrl: '/storage/o/old' };
  const picture = (bytes: number) => new Blob([new Uint8Array(bytes)], { type: 'image/png' });

  it('over 5 MiB is refused with a toast and nothing is sent; exactly 5 MiB goes', async () => {
    const t = scriptedAccountContext();
    expect(await changeTeamPicture(t.ctx, picture(PICTURE_LIMIT_BYTES + 1), claims, team)).toBe(false);
    expect(t.toasts()).toEqual([[IMAGE_TOO_LARGE, 'error']]);
    expect(t.data.uploadImage).not.toHaveBeenCalled();
    expect(t.api.team.updateTeamInfo).not.toHaveBeenCalled();

    expect(await changeTeamPicture(t.ctx, picture(PICTURE_LIMIT_BYTES), claims, team)).toBe(true);
    expect(t.data.uploadImage).toHaveBeenCalledWith(expect.any(Blob), claims, 'team');
    expect(t.api.team.updateTeamInfo).toHaveBeenCalledWith({ imageUrl: '/storage/o/picture', name: 'Riders' });
  });

  it.each([
    ['a failed upload', { error: true, status: 400, message: 'body: is not a PNG, JPEG or WebP picture', data: null }],
    ['an upload without an address', { error: false, status: 200, message: '', data: '' }],
  ])('%s: the upload toast, and the team is not changed', async (_, answer) => {
    const t = scriptedAccountContext();
    t.data.uploadImage.mockResolvedValueOnce(answer as never);
    expect(await changeTeamPicture(t.ctx, picture(10), claims, team)).toBe(false);
    expect(t.toasts()).toEqual([[IMAGE_UPLOAD_FAILED, 'error']]);
    expect(t.api.team.updateTeamInfo).not.toHaveBeenCalled();
  });
});

describe('MemberInfo', () => {
  const row = (props: { member: TeamMember; viewerIsOwner: boolean; ownRow: boolean }) => {
    const t = scriptedAccountContext();
    const wrapper = mount(MemberInfo, { props, global: { provide: { [ACCOUNT_CONTEXT]: t.ctx } } });
    return { ...t, wrapper };
  };

  it('anybody but the owner sees the role as text, and no controls', () => {
    const { wrapper } = row({ member: member('bob', 'Bob', { permissions: 1 }), viewerIsOwner: false, ownRow: false });
    expect(wrapper.text()).toContain('Editor');
    expect(wrapper.findAll('button')).toHaveLength(0);
    expect(wrapper.find('img').attributes()).toMatchObject({ src: '/userImageFallback.svg', alt: 'bob@example.org profile picture' });
  });

  it('a picture kept as a back-end path loads from where the back-end is now', () => {
    const { wrapper, data } = row({ member: member('bob', 'Bob', { picture: '/storage/o/pic' }), viewerIsOwner: false, ownRow: false });
    expect(data.pictureUrl).toHaveBeenCalledWith('/storage/o/pic');
    expect(wrapper.find('img').attributes('src')).toBe('http://127.0.0.1:4000/storage/o/pic');
  });

  it('the owner sees a pending invitation as such', () => {
    const { wrapper } = row({ member: member('bob', 'Bob', { pending: true }), viewerIsOwner: true, ownRow: false });
    expect(wrapper.find('.pending').text()).toBe('Invite Pending');
    expect(wrapper.findAll('button')).toHaveLength(0);
  });

  it('the owner removes a member; on the owner\'s own row both controls are disabled', async () => {
    const other = row({ member: member('bob', 'Bob'), viewerIsOwner: true, ownRow: false });
    await other.wrapper.find('button[aria-label="Remove member from team"]').trigger('click');
    expect(other.api.team.removeTeamMember).toHaveBeenCalledWith('bob@example.org');

    const own = row({ member: member('own', 'Walter', { permissions: 2 }), viewerIsOwner: true, ownRow: true });
    const disabled = own.wrapper.findAll('button').map((b) => b.attributes('disabled') !== undefined);
    expect(disabled).toEqual([true, true]);
  });
});

describe('TeamDeleteModal', () => {
  async function modal() {
    const t = scriptedAccountContext();
    const wrapper = mount(TeamDeleteModal, {
      props: { show: false, 'onUpdate:show': (show: boolean) => wrapper.setProps({ show }) },
      global: { provide: { [ACCOUNT_CONTEXT]: t.ctx } },
      attachTo: document.body,
    });
    await wrapper.setProps({ show: true });
    const input = () => document.body.querySelector<HTMLInputElement>('.modal-dialog input')!;
    const type = async (text: string) => {
      input().value = text;
      input().dispatchEvent(new Event('input'));
      await nextTick();
    };
    const press = async (label: string) => {
      const button = [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)!;
      button.click();
      await vi.waitFor(() => undefined);
      await nextTick();
    };
    const text = () => document.body.querySelector('.modal-dialog')?.textContent ?? '';
    return { ...t, wrapper, input, type, press, text };
  }

  it.each(['Delete-Team', 'DELETE-TEAM', 'delete team', ''])('"%s" is refused without a request', async (typed) => {
    const m = await modal();
    await m.type(typed);
    await m.press('Delete Team');
    expect(m.text()).toContain(INVALID_CONFIRMATION);
    expect(m.api.team.deleteTeam).not.toHaveBeenCalled();
    m.wrapper.unmount();
  });

  it('"delete-team" deletes and closes; a failure keeps it open; opening again clears the field', async () => {
    vi.useFakeTimers();
    const m = await modal();
    m.api.team.deleteTeam.mockResolvedValueOnce(refusedResult(403, 'Only the owner may delete the team.'));
    await m.type('delete-team');
    await m.press('Delete Team');
    await vi.waitFor(() => expect(m.api.team.deleteTeam).toHaveBeenCalledTimes(1));
    expect(m.wrapper.props('show')).toBe(true);
    // The failure's mark shows for a moment; the button works again after it.
    await vi.advanceTimersByTimeAsync(600);

    await m.press('Delete Team');
    await vi.waitFor(() => expect(m.wrapper.props('show')).toBe(false));
    expect(m.api.team.deleteTeam).toHaveBeenCalledTimes(2);

    await m.wrapper.setProps({ show: true });
    await nextTick();
    expect(m.input().value).toBe('');
    m.wrapper.unmount();
  });
});
