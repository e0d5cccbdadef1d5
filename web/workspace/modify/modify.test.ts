// @vitest-environment happy-dom
// The "Modify" tab's logic: which point offsets each link shows, and what
// typed offsets, component changes and base values store.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, disposePinia, setActivePinia } from 'pinia';
import { useBikeDataStore } from '@/stores/bikeData';
import ModifyInputs from './ModifyInputs.vue';
import ModifiedGeoTable from './ModifiedGeoTable.vue';
import { createDefaultBike, type SolverInfo } from '@/bike/schema';
import { createBikeData } from '@/bike/store/bikeData';
import { memoryStorage, offlineSolve, offlineSteps, quietLogger } from '@/bike/store/testing';
import FieldRow from '@/workspace/tabs/FieldRow.vue';
import { useBikeField } from '@/workspace/tabs/useBikeField';
import { pointOffsetGroups, type OffsetGroup } from './offsetGroups';
import {
  chipOrderWithDefaultFirst,
  commitPointOffset,
  componentRule,
  modifyDialogWidth,
  readBaseGeometry,
  type ComponentField,
} from './entries';

const info = (over: Partial<SolverInfo>): SolverInfo => ({ ...createDefaultBike().solverInfo, ...over });
const noOffsets = createDefaultBike().solverInfo.chipConfigs[0]!;
/** Each group's name with its visible rows as "<point>:<table>". */
const shown = (groups: OffsetGroup[]) => groups.map((g) => [g.name, g.rows.filter((r) => !r.hide).map((r) => r.key)]);

describe('point-offset groups', () => {
  it.each<[string, Partial<SolverInfo>, (string | string[])[][]]>([
    [
      'single pivot (the logger sensor never shown)',
      { linkageType: 0, bbAttachedTo: 0, wheelAttachedTo: 1, shock1AttachedTo: 0, shock2AttachedTo: 1, usesDAQ: 1, DAQ1AttachedTo: 0 },
      [
        ['Frame', ['0:primary', '2:primary', '4:primary']],
        ['Link 1', ['1:primary', '3:primary', '4:secondary']],
      ],
    ],
    [
      'four-bar',
      { linkageType: 1, bbAttachedTo: 0, wheelAttachedTo: 3, shock1AttachedTo: 0, shock2AttachedTo: 1, sliderRef: 0 },
      [
        ['Frame', ['0:primary', '2:primary', '4:primary', '7:secondary']],
        ['Link 1', ['3:primary', '4:secondary', '5:primary']],
        ['Link 2', ['5:secondary', '6:primary']],
        ['Link 3', ['1:primary', '6:secondary', '7:primary']],
      ],
    ],
    [
      'six-bar with link 4 on link 1 and link 5 on link 2',
      { linkageType: 2, wheelAttachedTo: 3, shock1AttachedTo: 0, shock2AttachedTo: 5, link4AttachedTo: 1, link5AttachedTo: 2, sliderRef: 0 },
      [
        ['Frame', ['0:primary', '2:primary', '4:primary', '7:secondary']],
        ['Link 1', ['4:secondary', '5:primary', '8:primary']],
        ['Link 2', ['5:secondary', '6:primary', '10:secondary']],
        ['Link 3', ['1:primary', '6:secondary', '7:primary']],
        ['Link 4', ['8:secondary', '9:primary']],
        ['Link 5', ['3:primary', '9:secondary', '10:primary']],
      ],
    ],
    [
      'brake arm on link 3',
      { linkageType: 1, wheelAttachedTo: 3, shock1AttachedTo: 0, shock2AttachedTo: 1, usesBrakeArm: 1, brakeAttachedTo: 3, sliderRef: 0 },
      [
        ['Frame', ['0:primary', '2:primary', '4:primary', '7:secondary']],
        ['Link 1', ['3:primary', '4:secondary', '5:primary']],
        ['Link 2', ['5:secondary', '6:primary']],
        ['Link 3', ['1:primary', '6:secondary', '7:primary', '13:secondary']],
        ['Brake Arm 1', ['12:primary']],
        ['Brake Arm 2', ['12:secondary', '13:primary']],
      ],
    ],
    [
      'sliderRef 1: points 6 and 7 hidden, link 3 left empty and dropped',
      { linkageType: 1, wheelAttachedTo: 2, shock1AttachedTo: 0, shock2AttachedTo: 1, sliderRef: 1 },
      [
        ['Frame', ['0:primary', '2:primary', '4:primary']],
        ['Link 1', ['3:primary', '4:secondary', '5:primary']],
        ['Link 2', ['1:primary', '5:secondary']],
      ],
    ],
    [
      'sliderRef 2: point 7 hidden, point 6 only as the third row of its group',
      { linkageType: 1, wheelAttachedTo: 2, shock1AttachedTo: 0, shock2AttachedTo: 1, sliderRef: 2 },
      [
        ['Frame', ['0:primary', '2:primary', '4:primary']],
        ['Link 1', ['3:primary', '4:secondary', '5:primary']],
        ['Link 2', ['1:primary', '5:secondary', '6:primary']],
      ],
    ],
  ])('%s', (_, over, expected) => {
    expect(shown(pointOffsetGroups(info(over), noOffsets))).toEqual(expected);
  });

  it('keeps hidden rows in their table and rounds the offsets to two decimals', () => {
    const chip = createDefaultBike().solverInfo.chipConfigs[0]!;
    chip.secondary[5] = [1.234, -2.006];
    const groups = pointOffsetGroups(info({ linkageType: 1, wheelAttachedTo: 2, sliderRef: 1 }), chip);
    const link2 = groups.find((g) => g.name === 'Link 2')!;
    expect(link2.rows.find((r) => r.point === 6)).toMatchObject({ table: 'primary', hide: true });
    expect(link2.rows.find((r) => r.key === '5:secondary')).toMatchObject({ name: 'L1 - L2', x: 1.23, y: -2.01 });
  });
});

/** A store whose steps ask no solver, with the default bike and a second chip selected. */
function storeWithChip() {
  const data = createBikeData({
    storage: memoryStorage().storage,
    logger: quietLogger(),
    pageEvents: false,
    steps: offlineSteps(),
    solve: offlineSolve,
  });
  data.putBike(createDefaultBike());
  data.addChipConfig(0);
  const rec = data.selectedBike!;
  return { data, chip: () => data.currentChip!, records: () => rec.mutator.records.length };
}

describe('point-offset entries', () => {
  it('stores two decimals and nothing for an unchanged or unparsable entry', () => {
    const { data, chip, records } = storeWithChip();
    const cell = { table: 'secondary', point: 5, axis: 1 } as const;
    expect(commitPointOffset(data, chip(), cell, '1.234')).toBe(false);
    expect(chip().secondary[5]).toEqual([0, 1.23]);

    const set = vi.spyOn(data, 'setChipPoint');
    const before = records();
    for (const text of ['1.2301', '1.23', 'abc', '']) expect(commitPointOffset(data, chip(), cell, text)).toBe(true);
    expect(set).not.toHaveBeenCalled();
    expect(records()).toBe(before);

    expect(commitPointOffset(data, chip(), cell, '2*(3+0.5)')).toBe(false);
    expect(set).toHaveBeenCalledWith(7, 'secondary', 5, 1);
    expect(chip().primary[5]).toEqual([0, 0]);
  });
});

describe('component changes', () => {
  const wrappers: VueWrapper[] = [];
  afterEach(() => {
    while (wrappers.length) wrappers.pop()!.unmount();
  });

  async function typeInto(field: ComponentField, text: string) {
    const { data, chip } = storeWithChip();
    const entry = useBikeField<number>(() => data.currentChip?.[field], (v) => data.setChipParameter(v, field), componentRule(field));
    const w = mount(FieldRow, { props: { label: field, field: entry } });
    wrappers.push(w);
    const input = w.find('input');
    await input.setValue(text);
    await input.trigger('blur');
    await flushPromises();
    return { shown: (input.element as HTMLInputElement).value, chip: chip() };
  }

  it.each<[ComponentField, string, string, number]>([
    ['forkLength', '250', '200', 200],
    ['stemLength', '12.6', '13', 13],
    ['rearWheel', '20', '50', 50],
    ['hta', '-1/2', '-0.5', -0.5],
    ['shockLength', 'abc', '0', 0],
  ])('%s typed as %j shows %j', async (field, typed, shown, stored) => {
    const out = await typeInto(field, typed);
    expect(out.shown).toBe(shown);
    expect(out.chip[field]).toBe(stored);
  });
});

describe('base geometry and layout', () => {
  it('reads a base value by its row rule and refuses text', () => {
    expect(readBaseGeometry('reach', '9000')).toBe(5000);
    expect(readBaseGeometry('reach', '400+50')).toBe(450);
    expect(readBaseGeometry('reach', 'abc')).toBeNull();
  });
  it('sizes the dialog by its size count and keeps Default first after a drag', () => {
    expect(modifyDialogWidth(3)).toBe('103.5rem');
    expect(modifyDialogWidth(1)).toBe('67.5rem');
    expect(chipOrderWithDefaultFirst([2, 0, 1])).toEqual([0, 2, 1]);
  });
});

describe('the inputs panel', () => {
  const wrappers: VueWrapper[] = [];
  afterEach(() => {
    while (wrappers.length) wrappers.pop()!.unmount();
  });

  /** The panel over the page's store with the default bike and, when asked, a second chip selected. */
  async function panel(props: { readonly?: boolean }, secondChip: boolean, component: typeof ModifyInputs | typeof ModifiedGeoTable = ModifyInputs) {
    localStorage.clear();
    const pinia = createPinia();
    setActivePinia(pinia);
    const bikes = useBikeDataStore();
    bikes.putBike();
    if (secondChip) bikes.addChipConfig(0);
    const w = mount(component, { props, global: { plugins: [pinia] } });
    wrappers.push({ unmount: () => (w.unmount(), disposePinia(pinia)) } as VueWrapper);
    await flushPromises();
    return { w, bikes };
  }
  const offsetCell = (w: VueWrapper, label: string) => w.find<HTMLInputElement>(`.modify-inputs__offsets input[aria-label="${label}"]`);

  it('shows the stored offset again after refused and unchanged entries', async () => {
    const { w, bikes } = await panel({}, true);
    const cell = offsetCell(w, 'L1 - L2 x');
    for (const [typed, shown] of [['1.234', '1.23'], ['abc', '1.23'], ['1.2301', '1.23'], ['1+1', '2']]) {
      await cell.setValue(typed);
      await cell.trigger('blur');
      await flushPromises();
      expect(cell.element.value).toBe(shown);
    }
    expect(bikes.currentChip!.primary[5]).toEqual([2, 0]);
  });

  it('locks every input on Default and in a read-only copy, which offers no list actions', async () => {
    for (const [props, second] of [[{}, false], [{ readonly: true }, true]] as const) {
      const { w } = await panel(props, second);
      expect(w.findAll('.modify-inputs__columns input, .modify-inputs__name input').every((i) => i.attributes('disabled') !== undefined)).toBe(true);
      expect(w.findAll('.modify-inputs__offsets input').every((i) => i.attributes('readonly') !== undefined)).toBe(true);
      const buttons = w.findAll('button').map((b) => b.text());
      expect(buttons.includes('Create new config')).toBe(!props.readonly);
      expect(w.text().includes('Point Offsets (readonly)')).toBe(!!props.readonly);
    }
  });

  it("heads each chip column with the selected chip's name", async () => {
    const { w, bikes } = await panel({}, true, ModifiedGeoTable);
    const headers = () => w.findAll('[data-chip-header]').map((h) => h.text());
    const sizes = bikes.currentBike!.geometry.name.length;
    expect(headers()).toEqual(Array(sizes).fill(bikes.currentChip!.name));
    bikes.setChipParameter('Low', 'name');
    await flushPromises();
    expect(headers()).toEqual(Array(sizes).fill('Low'));
    bikes.setSolverInfo(0, 'selectedChip');
    await flushPromises();
    expect(headers()).toEqual(Array(sizes).fill('Default'));
  });

  it('edits only base values of input rows, read by the row rule, and shows text entries as stored', async () => {
    const { w, bikes } = await panel({}, true, ModifiedGeoTable);
    expect(w.findAll('[data-kind="chip"] input')).toHaveLength(0);
    expect(w.findAll('[data-row="trail"] input')).toHaveLength(0);
    const reach = w.find<HTMLInputElement>('[data-row="reach"] input');
    const stored = String(bikes.currentBike!.geometry.reach[0]);
    for (const [typed, shown] of [['abc', stored], ['9000', '5000'], ['400+0.004', '400']]) {
      await reach.setValue(typed);
      await reach.trigger('blur');
      await flushPromises();
      expect(reach.element.value).toBe(shown);
    }
    expect(bikes.currentBike!.geometry.reach[0]).toBe(400.004);
  });
});
