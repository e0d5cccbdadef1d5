// One geometry import at a time: each start counts a new run, and only the
// latest run's answer is used; closing the dialog or clearing abandons it.
import { onScopeDispose, ref, shallowRef } from 'vue';
import { apiService } from '@/cloud/rest/restStart';
import { Toaster } from '@/shared';
import { ImageImportError, prepareImage } from './imagePrep';
import { geometryImportResponseSchema, type GeometryImportResponse } from './response';
import {
  IMPORT_FAILED,
  SCREENSHOT_HINT_AFTER_IMAGE,
  SCREENSHOT_HINT_AFTER_URL,
  importErrorText,
  type ImportSourceKind,
} from './texts';

export interface ImportAreaError {
  text: string;
  /** Shown after the text when the drop zone is offered instead. */
  hint: string | null;
}

export type ImportCall = (
  body: { source: 'url'; url: string } | { source: 'image'; mediaType: string; data: string },
) => Promise<{ error: boolean; status: number | string; data: unknown }>;

const defaultCall: ImportCall = (body) => apiService.geometryImport(body, geometryImportResponseSchema);

export function useGeometryImport(options: { call?: ImportCall; onResult?: (r: GeometryImportResponse) => void } = {}) {
  const call = options.call ?? defaultCall;
  const importing = ref(false);
  const seconds = ref(0);
  const result = shallowRef<GeometryImportResponse | null>(null);
  const variantIndex = ref(0);
  const addressError = ref<string | null>(null);
  const areaError = ref<ImportAreaError | null>(null);
  /** Set when the drop zone should be lit and focused. */
  const offerScreenshot = ref(0);
  let run = 0;
  let timer: ReturnType<typeof setInterval> | null = null;

  function stopTimer(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  function begin(): number {
    run += 1;
    result.value = null;
    variantIndex.value = 0;
    addressError.value = null;
    areaError.value = null;
    importing.value = true;
    seconds.value = 0;
    stopTimer();
    timer = setInterval(() => (seconds.value += 1), 1000);
    return run;
  }

  function finish(): void {
    importing.value = false;
    stopTimer();
  }

  function fail(source: ImportSourceKind, code: string | null): void {
    const shown = importErrorText(code, source);
    if (shown.place === 'address') {
      addressError.value = shown.text;
      return;
    }
    const hint = shown.offerScreenshot ? (source === 'url' ? SCREENSHOT_HINT_AFTER_URL : SCREENSHOT_HINT_AFTER_IMAGE) : null;
    areaError.value = { text: shown.text, hint };
    if (shown.offerScreenshot) offerScreenshot.value += 1;
  }

  async function send(mine: number, source: ImportSourceKind, body: Parameters<ImportCall>[0]): Promise<void> {
    let answer: Awaited<ReturnType<ImportCall>>;
    try {
      answer = await call(body);
    } catch (error) {
      answer = { error: true, status: 500, data: null };
      Toaster.emit('Geometry import call threw', 'error', { feature: 'Geometry import', additionalData: { error: String(error) } });
    }
    if (mine !== run) return;
    finish();
    if (answer.error) {
      fail(source, typeof answer.data === 'string' ? answer.data : null);
      return;
    }
    const read = geometryImportResponseSchema.safeParse(answer.data);
    if (!read.success) {
      areaError.value = { text: IMPORT_FAILED, hint: null };
      return;
    }
    result.value = read.data;
    variantIndex.value = 0;
    options.onResult?.(read.data);
  }

  async function fromAddress(url: string): Promise<void> {
    const text = url.trim();
    if (importing.value || !text) return;
    const mine = begin();
    await send(mine, 'url', { source: 'url', url: text });
  }

  async function fromImage(file: Blob): Promise<void> {
    if (importing.value) return;
    const mine = begin();
    let prepared;
    try {
      prepared = await prepareImage(file);
    } catch (error) {
      if (mine !== run) return;
      finish();
      areaError.value = { text: error instanceof ImageImportError ? error.message : IMPORT_FAILED, hint: null };
      offerScreenshot.value += 1;
      return;
    }
    if (mine !== run) return;
    await send(mine, 'image', { source: 'image', mediaType: prepared.mediaType, data: prepared.data });
  }

  /** Drops the result and any running import; its answer is then ignored. */
  function abandon(): void {
    run += 1;
    finish();
    result.value = null;
    variantIndex.value = 0;
    addressError.value = null;
    areaError.value = null;
  }

  onScopeDispose(abandon);

  return { importing, seconds, result, variantIndex, addressError, areaError, offerScreenshot, fromAddress, fromImage, abandon };
}
