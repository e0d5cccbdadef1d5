// Prop shapes shared by several kit components.

export interface TextInputProps {
  name?: string;
  modelValue?: string | number | null;
  disabled?: boolean;
  error?: boolean;
  helperText?: string;
  autocomplete?: string;
  inputmode?: 'none' | 'text' | 'decimal' | 'numeric' | 'tel' | 'search' | 'email' | 'url';
  readonly?: boolean;
  placeholder?: string;
  width?: string;
  type?: string;
}

export interface ConfirmState {
  name: string;
  color?: string;
  exit?: boolean;
}

export interface SelectDivider {
  index: number;
  label: string;
}

export type ClassProp = string | Record<string, boolean> | (string | Record<string, boolean>)[];

export interface IconToggleOption {
  icon: import('vue').Component;
  label: string;
  value: unknown;
}

export interface TableRow {
  key: string;
  name: string;
  values: string[];
  hide?: boolean;
  isChecked?: boolean;
  disabled?: boolean;
  disabledColumns?: number[];
}

export interface TableCellChange {
  rowKey: string;
  column: number;
  newText: string;
  oldText: string;
}
