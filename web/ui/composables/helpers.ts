// Small composables of the kit.
import { onBeforeUnmount, onMounted, ref, shallowRef, watch, type Ref } from 'vue';
import { errorMessage } from '@/shared';

/** A flag that follows a media query. */
export function useMatchFlag(query: string): Ref<boolean> {
  const flag = ref(false);
  let list: MediaQueryList | null = null;
  const update = (): void => {
    flag.value = !!list?.matches;
  };
  try {
    list = globalThis.matchMedia?.(query) ?? null;
  } catch {
    list = null;
  }
  update();
  onMounted(() => list?.addEventListener?.('change', update));
  onBeforeUnmount(() => list?.removeEventListener?.('change', update));
  return flag;
}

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

export interface PinchEvent {
  point: { x: number; y: number };
  factor: number;
}

interface GestureLike extends Event {
  scale: number;
  clientX: number;
  clientY: number;
}

function isAppleTouchDevice(): boolean {
  const nav = globalThis.navigator;
  if (!nav) return false;
  if (/iphone|ipad|ipod/i.test(nav.userAgent)) return true;
  return /macintosh/i.test(nav.userAgent) && (nav.maxTouchPoints ?? 0) > 1;
}

/** Reports trackpad pinches of the WebKit view over `element`; answers a function that stops. */
export function watchTrackpadPinch(element: HTMLElement, callback: (event: PinchEvent) => void): () => void {
  if (isAppleTouchDevice()) return () => undefined;
  let lastScale = 1;
  const at = (e: GestureLike): { x: number; y: number } => {
    const rect = element.getBoundingClientRect();
    return { x: e.clientX - rect.left, y: e.clientY - rect.top };
  };
  const start = (e: Event): void => {
    e.preventDefault();
    lastScale = (e as GestureLike).scale || 1;
  };
  const change = (e: Event): void => {
    e.preventDefault();
    const g = e as GestureLike;
    const scale = g.scale || 1;
    callback({ point: at(g), factor: scale / lastScale });
    lastScale = scale;
  };
  const end = (e: Event): void => {
    e.preventDefault();
    lastScale = 1;
  };
  element.addEventListener('gesturestart', start);
  element.addEventListener('gesturechange', change);
  element.addEventListener('gestureend', end);
  return () => {
    element.removeEventListener('gesturestart', start);
    element.removeEventListener('gesturechange', change);
    element.removeEventListener('gestureend', end);
  };
}

/** Reports the element's content size on every change. */
export function observeContentSize(
  element: Element | null | undefined,
  callback: (size: { width: number; height: number }) => void,
): () => void {
  if (!element) throw new Error('No container provided to resize observer');
  const observer = new ResizeObserver((entries) => {
    for (const entry of entries) callback({ width: entry.contentRect.width, height: entry.contentRect.height });
  });
  observer.observe(element);
  return () => observer.disconnect();
}
