// Small composables of the kit.
import { onBeforeUnmount, ref, shallowRef, watch, type Ref } from 'vue';
import { errorMessage } from '@/shared';

/** A hidden file input: `open` shows the file chooser, `files` holds the last choice. */
export function useHiddenFileInput(options: {
  multiple?: boolean;
  accept?: string;
  onChange?: (files: File[]) => void;
}): { files: Ref<File[]>; open: () => void } {
  const files = shallowRef<File[]>([]);
  let input: HTMLInputElement | null = null;
  function ensureInput(): HTMLInputElement {
    if (input) return input;
    input = document.createElement('input');
    input.type = 'file';
    input.hidden = true;
    input.multiple = !!options.multiple;
    if (options.accept) input.accept = options.accept;
    input.addEventListener('change', () => {
      files.value = Array.from(input?.files ?? []);
      options.onChange?.(files.value);
    });
    document.body.appendChild(input);
    return input;
  }
  onBeforeUnmount(() => {
    input?.remove();
    input = null;
  });
  return {
    files,
    open() {
      const el = ensureInput();
      el.value = '';
      files.value = [];
      el.click();
    },
  };
}

export interface ApiResultLike<T> {
  error: boolean;
  status?: unknown;
  message?: string;
  data: T | null;
}

/** Runs an action that answers an `ApiResult`, keeping only the newest run's answer. */
export function useLatestResult<T>(options: {
  action: () => Promise<ApiResultLike<T>>;
  enabled?: Ref<boolean> | (() => boolean);
}) {
  const data = shallowRef<T | null>(null);
  const error = shallowRef<ApiResultLike<T> | null>(null);
  const fetching = ref(false);
  const loading = ref(false);
  let run = 0;

  async function refetch(): Promise<void> {
    const mine = ++run;
    fetching.value = true;
    loading.value = data.value === null;
    let result: ApiResultLike<T>;
    try {
      result = await options.action();
    } catch (thrown) {
      result = { error: true, status: 500, message: errorMessage(thrown), data: null };
    }
    if (mine !== run) return;
    if (result.error) error.value = result;
    else {
      error.value = null;
      data.value = result.data;
    }
    fetching.value = false;
    loading.value = false;
  }

  const enabled = options.enabled;
  if (enabled === undefined) void refetch();
  else {
    const source = typeof enabled === 'function' ? enabled : () => enabled.value;
    watch(source, (on) => void (on && refetch()), { immediate: true });
  }
  return { data, error, loading, fetching, refetch };
}
