// Date and time texts shown across the front end.

export type DateInput = Date | number | string;

function toDate(input: DateInput): Date {
  return input instanceof Date ? new Date(input.getTime()) : new Date(input);
}

function browserLanguage(): string | undefined {
  return globalThis.navigator?.language || undefined;
}

/** The date in the named format; an invalid date gives an empty text. */
export function formatDateAs(input: DateInput, format: string): string {
  const date = toDate(input);
  if (Number.isNaN(date.getTime())) {
    console.error('Invalid Date Provided. ');
    return '';
  }
  switch (format) {
    case 'mm/dd/yyyy':
      return date.toLocaleDateString('en-US');
    case 'mm/dd/yy':
      return date.toLocaleDateString('en-US', { month: '2-digit', day: '2-digit', year: '2-digit' });
    case 'dd/mm/yyyy':
      return date.toLocaleDateString('en-DE');
    case 'mmmm yyyy':
      return date.toLocaleDateString('en-US', { month: 'long', year: 'numeric' });
    case 'yyyy-mm':
      return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}`;
    case 'll':
      return date.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
    case 'mm/dd/yy hh:mm':
      return date.toLocaleString('en-US', {
        month: '2-digit',
        day: '2-digit',
        year: '2-digit',
        hour: 'numeric',
        minute: '2-digit',
      });
    case 'yyyy-mm-dd hh:mm':
      return date.toLocaleString('en-CA', {
        year: 'numeric',
        month: '2-digit',
        day: '2-digit',
        hour: 'numeric',
        minute: '2-digit',
      });
    default:
      return date.toLocaleDateString(browserLanguage(), { dateStyle: 'long' });
  }
}

/** US clock time: hour and two-digit minute, or the full time with seconds. */
export function formatClockTime(input: DateInput, seconds = false): string {
  const date = toDate(input);
  if (Number.isNaN(date.getTime())) return '';
  return seconds
    ? date.toLocaleTimeString('en-US')
    : date.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });
}

const RELATIVE_UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 31_536_000_000],
  ['month', 2_628_000_000],
  ['day', 86_400_000],
  ['hour', 3_600_000],
  ['minute', 60_000],
];

/** "3 days ago", "in 2 hr." and the like, relative to `present` (now). */
export function formatRelativeTime(
  input: DateInput,
  options: { present?: DateInput; style?: Intl.RelativeTimeFormatStyle } = {},
): string {
  const date = toDate(input);
  const present = options.present === undefined ? new Date() : toDate(options.present);
  if (Number.isNaN(date.getTime()) || Number.isNaN(present.getTime())) return '';
  const diff = date.getTime() - present.getTime();
  const [unit, size] = RELATIVE_UNITS.find(([, s]) => Math.abs(diff) > s) ?? ['minute', 60_000];
  const formatter = new Intl.RelativeTimeFormat('en', { style: options.style ?? 'narrow' });
  return formatter.format(Math.round(diff / size), unit);
}
