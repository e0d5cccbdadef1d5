// @vitest-environment happy-dom
// Saving without the desktop shell: the save picker written part by part
// where the browser has it, else one download of a Blob made of the parts;
// saveBlobToDisk takes that way when no shell hosts the page.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { saveBlobToDisk } from './api';
import { downloadParts } from './download';

type Picker = (options: { suggestedName: string; types?: unknown[] }) => Promise<unknown>;
const withPicker = (picker: Picker | undefined) =>
  Object.defineProperty(globalThis, 'showSaveFilePicker', { value: picker, configurable: true, writable: true });

/** The anchors clicked (name and the text of their Blob). */
function watchDownloads() {
  const blobs = new Map<string, Blob>();
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const url = `blob:test/${++n}`;
    blobs.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
  const clicked: { name: string; blob: Blob }[] = [];
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push({ name: this.download, blob: blobs.get(this.href)! });
  });
  return clicked;
}

afterEach(() => {
  vi.restoreAllMocks();
  withPicker(undefined);
});

describe('saving in the browser', () => {
  it('without a save picker, downloads one Blob of the parts under the proposed name', async () => {
    const clicked = watchDownloads();
    const parts = ['a,b\n', new TextEncoder().encode('1,2\n'), new Blob(['3,4\n'])];
    expect(await downloadParts(parts, 'ride-processed.csv')).toBe('ride-processed.csv');
    expect(clicked).toHaveLength(1);
    expect(clicked[0]!.name).toBe('ride-processed.csv');
    expect(clicked[0]!.blob.type).toBe('text/csv');
    expect(await clicked[0]!.blob.text()).toBe('a,b\n1,2\n3,4\n');
    expect(parts).toEqual(['', '', '']);
    expect(document.querySelectorAll('a')).toHaveLength(0);
  });

  it('with a save picker, writes the parts one by one into the chosen file', async () => {
    const clicked = watchDownloads();
    const written: unknown[] = [];
    const parts = [new Uint8Array([1, 2]), new Uint8Array([3])];
    let suggested: unknown;
    withPicker(async (options) => {
      suggested = options;
      return {
        name: 'chosen.csv',
        createWritable: async () => ({
          // Each part is still held when written and let go afterwards.
          write: async (data: unknown) => void written.push([...(data as Uint8Array)]),
          close: async () => void written.push('closed'),
          abort: async () => void written.push('aborted'),
        }),
      };
    });
    expect(await downloadParts(parts, 'ride.csv')).toBe('chosen.csv');
    expect(written).toEqual([[1, 2], [3], 'closed']);
    expect(parts).toEqual(['', '']);
    expect(suggested).toEqual({ suggestedName: 'ride.csv', types: [{ description: 'CSV', accept: { 'text/csv': ['.csv'] } }] });
    expect(clicked).toEqual([]);
  });

  it.each([
    ['cancelled', new DOMException('The user aborted a request.', 'AbortError'), null, 0],
    ['refused without a gesture', new DOMException('Must be handling a user gesture.', 'SecurityError'), 'bikes.zip', 1],
  ])('a picker %s: %s', async (_, refusal, answer, downloads) => {
    const clicked = watchDownloads();
    withPicker(async () => Promise.reject(refusal));
    expect(await downloadParts([new ArrayBuffer(4)], 'bikes.zip')).toBe(answer);
    expect(clicked).toHaveLength(downloads);
  });

  it('a failed write aborts the file and rejects', async () => {
    const steps: string[] = [];
    withPicker(async () => ({
      name: 'x.png',
      createWritable: async () => ({
        write: async () => Promise.reject(new Error('The disk is full')),
        close: async () => void steps.push('closed'),
        abort: async () => void steps.push('aborted'),
      }),
    }));
    await expect(downloadParts([new Blob(['png'])], 'x.png')).rejects.toThrow('The disk is full');
    expect(steps).toEqual(['aborted']);
  });

  it('saveBlobToDisk downloads when no desktop shell hosts the page', async () => {
    const clicked = watchDownloads();
    expect(await saveBlobToDisk('{"a":1}', 'Acme_One.tarvo')).toBe('Acme_One.tarvo');
    expect(clicked.map((c) => c.name)).toEqual(['Acme_One.tarvo']);
    expect(await clicked[0]!.blob.text()).toBe('{"a":1}');
  });
});
