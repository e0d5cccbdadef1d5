// Field rules shared by forms.
import { z } from 'zod';

/** A percentage given as 0..1 or 0..100; values above 1 are read as percent. */
export const percentageField = z.union([z.number(), z.string()]).transform((input, ctx) => {
  const value = typeof input === 'number' ? input : input.trim() === '' ? NaN : Number(input);
  if (!Number.isFinite(value)) {
    ctx.addIssue({ code: 'custom', message: 'Not a number' });
    return z.NEVER;
  }
  if (value < 0 || value > 100) {
    ctx.addIssue({ code: 'custom', message: 'Not a valid percentage' });
    return z.NEVER;
  }
  return value > 1 ? value / 100 : value;
});

const PHONE = /^\+[1-9]\d{10,14}$/;

/** A phone number in international form, "+" and 11 to 15 digits. */
export const phoneField = z.string().transform((input, ctx) => {
  let phone = input.replace(/[-()\s]/g, '');
  if (!phone.startsWith('+')) phone = `+${phone}`;
  if (!PHONE.test(phone)) {
    ctx.addIssue({ code: 'custom', message: 'Invalid phone number format. Try adding the country code.' });
    return z.NEVER;
  }
  return phone;
});
