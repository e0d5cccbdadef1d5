// Small text utilities.

/** The message of a thrown value: an error's message, anything else as text. */
export function errorMessage(thrown: unknown): string {
  return thrown instanceof Error ? thrown.message : String(thrown);
}

/** The first n UTF-16 units of text, without a trailing first half of a surrogate pair. */
export function cutText(text: string, n: number): string {
  if (text.length <= n) return text;
  let cut = text.slice(0, Math.max(0, n));
  const last = cut.charCodeAt(cut.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
  return cut;
}

/** Equal after trimming and lower-casing; null and undefined count as empty text. */
export function sameText(a: string | null | undefined, b: string | null | undefined): boolean {
  return (a ?? '').trim().toLowerCase() === (b ?? '').trim().toLowerCase();
}

/** Whether the two values differ when written as (JSON) text. */
export function differsAsText(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) !== JSON.stringify(b);
}

/** The first character upper-cased in the locale (the browser's language by default). */
export function capitalizeFirst(text: string, locale?: string): string {
  if (text.length === 0) return text;
  const first = String.fromCodePoint(text.codePointAt(0)!);
  let upper: string;
  try {
    upper = first.toLocaleUpperCase(locale ?? (globalThis.navigator?.language || undefined));
  } catch {
    // an unknown locale tag
    upper = first.toUpperCase();
  }
  return upper + text.slice(first.length);
}

/**
 * The next free numbered name for `base` among `names`. Every name holding a
 * blank contributes the number after its last blank (nothing after it counts
 * 0), a name equal to the base (both trimmed) contributes 0; with any
 * contribution the answer is the base, a blank and the largest number plus 1,
 * else the base itself: "Chip 2" and "Other 7" give "Chip 8", "Chip" alone
 * gives "Chip 1".
 */
export function nextNumberedName(names: readonly string[], base: string): string {
  const trimmedBase = base.trim();
  let largest: number | null = null;
  const contribute = (n: number) => {
    largest = largest === null ? n : Math.max(largest, n);
  };
  for (const name of names) {
    if (name.trim() === trimmedBase) contribute(0);
    const blank = name.lastIndexOf(' ');
    if (blank < 0) continue;
    const tail = name.slice(blank + 1);
    if (tail === '') contribute(0);
    else if (/^\d+$/.test(tail)) contribute(Number(tail));
  }
  return largest === null ? base : `${base} ${(largest as number) + 1}`;
}
