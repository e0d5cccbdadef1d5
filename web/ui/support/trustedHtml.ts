// Markup that the kit may insert as HTML. Only the `html` tagged template and
// `trustHtml` make it; every interpolated value that is not itself trusted is
// escaped.

export const TRUSTED_HTML_KEY = Symbol.for('@tarvo/library/TrustedHtml');

export interface TrustedHtml {
  readonly markup: string;
  readonly [TRUSTED_HTML_KEY]: true;
  toString(): string;
}

export function trustHtml(markup: string): TrustedHtml {
  return Object.freeze({
    markup,
    [TRUSTED_HTML_KEY]: true as const,
    toString: () => markup,
  });
}

export function isTrustedHtml(value: unknown): value is TrustedHtml {
  return value !== null && typeof value === 'object' && (value as Record<symbol, unknown>)[TRUSTED_HTML_KEY] === true;
}

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ENTITIES[c]!);
}

function insertValue(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (isTrustedHtml(value)) return value.markup;
  if (Array.isArray(value)) return value.map(insertValue).join('');
  return escapeHtml(String(value));
}

/** Tagged template: html`<b>${name}</b>` escapes `name` unless it is trusted. */
export function html(strings: TemplateStringsArray, ...values: unknown[]): TrustedHtml {
  let markup = strings[0] ?? '';
  values.forEach((value, i) => {
    markup += insertValue(value) + (strings[i + 1] ?? '');
  });
  return trustHtml(markup);
}
