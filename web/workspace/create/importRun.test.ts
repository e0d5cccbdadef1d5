import { describe, expect, it, vi } from 'vitest';
import { effectScope } from 'vue';
import { useGeometryImport, type ImportCall } from './useGeometryImport';

vi.mock('@/cloud/rest/restStart', () => ({ apiService: {} }));

const FITTED = {
  brand: 'Example',
  model: 'Trail',
  modelYear: 2025,
  published: { variants: [{ label: 'A', setting: {} }] },
  fit: {
    variants: [
      {
        label: 'A',
        status: 'confirmed',
        forks: [{ frontRim: '29', sizes: [0], frontTyreDiameter: 760 }],
        rearRim: '29',
        rearTyreDiameter: 760,
        sizes: [
          {
            size: 'M',
            inputs: { reach: 460, stack: 620, hta: 64, rc: 435, bbDrop: 30, offset: 44, totalForkLength: 680, lowerHeadset: 4 },
            certainty: 90,
          },
        ],
      },
    ],
  },
};

/** An import over a call whose answers the test releases one by one. */
function harness() {
  const pending: ((a: Awaited<ReturnType<ImportCall>>) => void)[] = [];
  const call: ImportCall = () => new Promise((resolve) => pending.push(resolve));
  const onResult = vi.fn();
  const imp = effectScope().run(() => useGeometryImport({ call, onResult }))!;
  return { imp, pending, onResult };
}

describe('import runs', () => {
  it('uses only the latest run, and nothing after the run was abandoned', async () => {
    const { imp, pending, onResult } = harness();
    const first = imp.fromAddress('https://a.example.com');
    imp.abandon();
    const second = imp.fromAddress('https://b.example.com');
    expect(imp.importing.value).toBe(true);
    pending[1]!({ error: false, status: 200, data: FITTED });
    await second;
    pending[0]!({ error: false, status: 200, data: { ...FITTED, brand: 'Stale' } });
    await first;
    expect(onResult).toHaveBeenCalledTimes(1);
    expect(imp.result.value?.brand).toBe('Example');
    expect(imp.importing.value).toBe(false);

    const third = imp.fromAddress('https://c.example.com');
    imp.abandon();
    pending[2]!({ error: false, status: 200, data: FITTED });
    await third;
    expect(imp.result.value).toBeNull();
    expect(onResult).toHaveBeenCalledTimes(1);
  });

  it('ignores a start while importing or with an empty address', async () => {
    const { imp, pending } = harness();
    await imp.fromAddress('   ');
    expect(pending).toHaveLength(0);
    void imp.fromAddress('https://a.example.com');
    void imp.fromAddress('https://b.example.com');
    expect(pending).toHaveLength(1);
  });

  it.each([
    [{ error: false, status: 200, data: { brand: 'no fit' } }, null, { text: 'The import failed. Please try again.', hint: null }, 0],
    [{ error: true, status: 400, data: 'import-invalid-url' }, 'Enter an https address.', null, 0],
    [
      { error: true, status: 422, data: 'import-no-geometry' },
      null,
      { text: 'No geometry table was found on that page.', hint: 'Paste, drop or pick a screenshot of the geometry table instead.' },
      1,
    ],
    [{ error: true, status: 503, data: 'import-not-configured' }, null, { text: 'Importing is not available right now.', hint: null }, 0],
    [{ error: true, status: 500, data: { not: 'a code' } }, null, { text: 'The import failed. Please try again.', hint: null }, 0],
  ])('answer %j', async (answer, addressError, areaError, offers) => {
    const { imp, pending } = harness();
    const run = imp.fromAddress('https://a.example.com');
    pending[0]!(answer);
    await run;
    expect(imp.result.value).toBeNull();
    expect(imp.addressError.value).toBe(addressError);
    expect(imp.areaError.value).toEqual(areaError);
    expect(imp.offerScreenshot.value).toBe(offers);
  });

  it('refuses an image that cannot be decoded before sending anything', async () => {
    const { imp, pending } = harness();
    await imp.fromImage(new Blob(['not an image'], { type: 'image/png' }));
    expect(pending).toHaveLength(0);
    expect(imp.areaError.value?.text).toBe('That image could not be read. Try a PNG, JPEG or WebP screenshot.');
    expect(imp.importing.value).toBe(false);
  });
});
