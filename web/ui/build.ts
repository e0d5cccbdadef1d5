// What the build fixes: which front end this is, and its version.
//
// `vite build --mode web` makes the web application that the back-end serves
// at its origin (sign-in approval, account pages); every other build is the
// desktop page. The constants are replaced when the page is built, so the
// other build's code is left out.

/** The web build of the front end (served by the back-end), not the desktop page. */
export const IS_WEB_BUILD: boolean = import.meta.env.MODE === 'web';

export const APP_VERSION = '3.1.4';

function setting(name: string): string {
  const value = (import.meta.env as Record<string, unknown>)[name];
  return typeof value === 'string' ? value.trim() : '';
}

/** The documentation site (the app menu's "Help"); on the maker's own domain, which the shell lets out. */
export const DOCS_SITE_URL: string = setting('VITE_DOCS_SITE_URL') || 'https://kinetrix.app/docs';
