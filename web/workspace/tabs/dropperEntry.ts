// Edits of a size's dropper entry from the outline tab: a travel option,
// "Custom", and the travel, body length and exposed fields.
import { dropperPost, type DropperTravelOption } from '@/bike/catalogues';
import { DEFAULT_DROPPER, type DropperSetting } from '@/bike/schema';
import { deepEqual } from '@/shared';

export type DropperField = 'travel' | 'insertion' | 'exposed';

/** The entry after choosing a travel option (null: the model has no such post at that diameter). */
export function entryForOption(
  current: DropperSetting | undefined,
  model: string,
  option: DropperTravelOption,
  diameter: number,
): DropperSetting | null {
  const post = dropperPost({ model, base: option.base, travel: option.travel, diameter });
  if (!post) return null;
  return { ...(current ?? DEFAULT_DROPPER), insertion: post.insertion, travel: post.travel, postTravel: post.postTravel, position: post.travel };
}

/** The entry after "Custom": the post travel dropped. */
export function entryForCustom(current: DropperSetting | undefined): DropperSetting {
  const next: DropperSetting = { ...(current ?? DEFAULT_DROPPER) };
  delete next.postTravel;
  return next;
}

export type DropperEdit = { ok: true; entry: DropperSetting | undefined } | { ok: false; message: string };

/**
 * A typed field value: travel and body length above 0, exposed at least 0
 * and within the body; travel and body length drop the post travel. An entry
 * equal to the default is not stored where none was stored (undefined).
 */
export function entryForField(current: DropperSetting | undefined, field: DropperField, value: number | null): DropperEdit {
  if (value === null || !Number.isFinite(value)) return { ok: false, message: 'Enter a number' };
  const base: DropperSetting = { ...(current ?? DEFAULT_DROPPER) };
  if (field === 'exposed') {
    if (value < 0) return { ok: false, message: 'The exposed length cannot be below 0 mm' };
    if (value > base.insertion) return { ok: false, message: `The exposed length cannot pass the body length (${base.insertion} mm)` };
  } else if (value <= 0) {
    return { ok: false, message: field === 'travel' ? 'The travel must be above 0 mm' : 'The body length must be above 0 mm' };
  }
  const next: DropperSetting = { ...base, [field]: value };
  if (field !== 'exposed') delete next.postTravel;
  if (field === 'travel') next.position = Math.min(next.position, value);
  if (current === undefined && deepEqual(next, { ...DEFAULT_DROPPER })) return { ok: true, entry: undefined };
  return { ok: true, entry: next };
}

/** The entry with the user's exposed length removed (back to the saddle height). */
export function entryWithoutExposed(current: DropperSetting): DropperSetting {
  const next = { ...current };
  delete next.exposed;
  return next;
}
