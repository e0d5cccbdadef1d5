// Toast texts may hold link placeholders: "See {docs}" with links {docs: {label, href}}.

export interface ToastLink {
  label: string;
  href: string;
}

export type ToastSegment = { kind: 'text'; text: string } | { kind: 'link'; label: string; href: string };

/** Splits a toast text into text and link segments; unknown placeholders stay literal text. */
export function toastSegments(message: string, links: Readonly<Record<string, ToastLink>> = {}): ToastSegment[] {
  if (Object.keys(links).length === 0) return [{ kind: 'text', text: message }];
  const segments: ToastSegment[] = [];
  let text = '';
  let last = 0;
  for (const match of message.matchAll(/\{([^{}]*)\}/g)) {
    const key = match[1]!;
    if (!Object.prototype.hasOwnProperty.call(links, key)) continue;
    const link = links[key]!;
    text += message.slice(last, match.index);
    if (text) segments.push({ kind: 'text', text });
    text = '';
    segments.push({ kind: 'link', label: link.label, href: link.href });
    last = match.index! + match[0].length;
  }
  text += message.slice(last);
  if (text) segments.push({ kind: 'text', text });
  return segments;
}
