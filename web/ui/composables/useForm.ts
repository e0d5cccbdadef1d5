// Schema-driven forms: one record per field with its value, error mark,
// touched flag and helper text.
import { reactive } from 'vue';
import type { z } from 'zod';

type Shape = z.ZodObject<z.ZodRawShape>;
type Values<S extends Shape> = { [K in keyof z.input<S>]: z.input<S>[K] };

export interface FormField<V> {
  modelValue: V;
  error: boolean;
  touched: boolean;
  helperText: string;
  handleFieldChange: (value: V) => void;
  handleFieldSubmit: (value: V) => void;
}

export type FormValidation<S extends Shape> = { error: false; values: z.output<S> } | { error: true; values: null };

/** Cross-field check run after the fields pass their own rules. */
export type CrossFieldCheck<S extends Shape> = (values: z.output<S>, ctx: z.RefinementCtx) => void;

const FALLBACK_MESSAGE = 'Field error.';

const isEmpty = (value: unknown): boolean => value === '' || value === null || value === undefined;

export function useForm<S extends Shape>(schema: S, initialValues: Values<S>, crossCheck?: CrossFieldCheck<S>) {
  const checker = crossCheck ? schema.superRefine((v, ctx) => crossCheck(v as z.output<S>, ctx)) : schema;
  let initial: Values<S> = { ...initialValues };
  const keys = Object.keys(schema.shape) as (keyof Values<S> & string)[];

  const fields = reactive({}) as { [K in keyof Values<S>]: FormField<Values<S>[K]> };

  function issuesByField(): { ok: boolean; data: unknown; issues: Map<string, string> } {
    const result = checker.safeParse(getValues());
    const issues = new Map<string, string>();
    if (!result.success) {
      for (const issue of result.error.issues) {
        const key = String(issue.path[0] ?? '');
        if (!issues.has(key)) issues.set(key, issue.message || FALLBACK_MESSAGE);
      }
    }
    return { ok: result.success, data: result.success ? result.data : null, issues };
  }

  function mark(key: keyof Values<S> & string, message: string | undefined): void {
    const field = fields[key];
    field.error = message !== undefined;
    field.helperText = message ?? '';
  }

  for (const key of keys) {
    (fields as Record<string, FormField<unknown>>)[key] = {
      modelValue: initial[key],
      error: false,
      touched: false,
      helperText: '',
      handleFieldChange(value) {
        fields[key].modelValue = value as Values<S>[typeof key];
        mark(key, undefined);
      },
      handleFieldSubmit(value) {
        const field = fields[key];
        field.modelValue = value as Values<S>[typeof key];
        if (!isEmpty(value)) field.touched = true;
        const { issues } = issuesByField();
        mark(key, issues.get(key));
        for (const other of keys) if (other !== key && fields[other].touched) mark(other, issues.get(other));
      },
    };
  }

  function getValues(): Values<S> {
    const values = {} as Values<S>;
    for (const key of keys) values[key] = fields[key].modelValue;
    return values;
  }

  function validateForm(): FormValidation<S> {
    const { ok, data, issues } = issuesByField();
    for (const key of keys) {
      fields[key].touched = true;
      mark(key, issues.get(key));
    }
    // A cross-field issue without a field path is shown on no field but still fails the form.
    return ok ? { error: false, values: data as z.output<S> } : { error: true, values: null };
  }

  function hasChanged(): boolean {
    return keys.some((key) => !Object.is(fields[key].modelValue, initial[key]));
  }

  function setFieldError(key: keyof Values<S> & string, message: string): void {
    mark(key, message || FALLBACK_MESSAGE);
  }

  function clearFieldError(key: keyof Values<S> & string): void {
    mark(key, undefined);
  }

  function resetForm(values?: Values<S>): void {
    if (values) initial = { ...values };
    for (const key of keys) {
      fields[key].modelValue = initial[key];
      fields[key].touched = false;
      mark(key, undefined);
    }
  }

  return { fields, validateForm, hasChanged, setFieldError, clearFieldError, resetForm, getValues };
}
