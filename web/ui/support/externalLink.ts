// Outside addresses open in the system browser. The desktop bridge connects
// its opener at start; until then the web view's own window opening is used,
// which the shell's navigation guard hands to the system browser.

export type ExternalLinkOpener = (url: string) => boolean | Promise<boolean>;

let opener: ExternalLinkOpener = (url) => {
  try {
    return globalThis.open?.(url, '_blank', 'noopener') !== undefined;
  } catch {
    return false;
  }
};

export function setExternalLinkOpener(next: ExternalLinkOpener): void {
  opener = next;
}

export function openExternal(url: string): Promise<boolean> {
  try {
    return Promise.resolve(opener(url)).catch(() => false);
  } catch {
    return Promise.resolve(false);
  }
}

/** Click form: primary and middle buttons open the link outside; the web view never navigates. */
export function openExternalOnClick(event: MouseEvent, url: string): void {
  if (event.button !== 0 && event.button !== 1) return;
  event.preventDefault();
  void openExternal(url);
}
