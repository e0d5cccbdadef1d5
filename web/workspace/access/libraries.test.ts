import { describe, expect, it } from 'vitest';
import { libraryChoices } from './libraries';

describe('library choices', () => {
  it.each([
    ['a private user on the web', {}, { publicAllowed: true, desktop: false }, [1]],
    ['an admin where public is allowed', { app_admin: true }, { publicAllowed: true, desktop: false }, [0, 1]],
    ['an admin where it is not', { app_admin: true }, { publicAllowed: false, desktop: false }, [1]],
    ['a team member on the desktop', { team_id: 't1' }, { publicAllowed: true, desktop: true }, [1, 2, 3]],
    ['nobody signed in on the desktop', null, { publicAllowed: true, desktop: true }, [1, 3]],
  ])('%s', (_who, claims, rules, expected) => {
    expect(libraryChoices(claims, rules)).toEqual(expected);
  });
});
