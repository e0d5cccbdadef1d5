// The tool registry: the 29 tools in order with where they run and their
// flags, the shared sentences of their descriptions, and the JSON the
// server's relay reads, which must match the registry it is written from.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { ToolRegistry, editBikeInput } from './registry';
import { APPROVAL_SENTENCE, NAMES_SENTENCE, POINT_SENTENCE, UNITS_SENTENCE } from './descriptions';
import { inputJsonSchema, registryJsonText } from './registryJson';

describe('registry', () => {
  it('holds the 29 tools in order, with where each runs and its flags', () => {
    const row = (r: (typeof ToolRegistry)[number]) =>
      [r.name, r.runs, r.readOnly, r.destructive ?? false, r.usage, r.view ?? null].join(' ');
    expect(ToolRegistry.map(row)).toEqual([
      'list_sessions worker true false read ',
      'create_headless_session worker false false edit ',
      'list_headless_sessions worker true false read ',
      'list_bikes app true false read ',
      'search_saved_bikes app true false read ',
      'open_bike app false false edit ',
      'create_bike app false false edit ',
      'duplicate_bike app false false edit ',
      'close_bike app false true edit ',
      'read_bike app true false read ',
      'edit_bike app-then-worker false false edit ',
      'undo app false false edit ',
      'redo app false false edit ',
      'save_bike app false true edit ',
      'unlock_bike app false true edit ',
      'check_out_bike app false true edit ',
      'check_in_bike app false true edit ',
      'evaluate app-then-worker true false compute ',
      'evaluate_batch app-then-worker true false compute ',
      'evaluate_chip_batch app-then-worker true false compute ',
      'sensitivity app-then-worker true false compute ',
      'fit app-then-worker true false compute ',
      'show_bikes app true false read shows',
      'view_bike app true false read serves',
      'view_bike_results app true false read serves',
      'view_drivetrain_poses app true false read serves',
      'view_watch worker true false read serves',
      'view_info worker true false read serves',
      'search_docs worker true false read ',
    ]);
    const prepared = ToolRegistry.filter((r) => r.runs === 'app-then-worker');
    expect(prepared.every((r) => r.appResult !== undefined)).toBe(true);
  });

  it.each([
    { sentence: UNITS_SENTENCE, tools: ['read_bike', 'edit_bike', 'evaluate', 'evaluate_chip_batch'] },
    { sentence: POINT_SENTENCE, tools: ['evaluate_batch', 'sensitivity', 'fit'] },
    { sentence: NAMES_SENTENCE, tools: ['list_headless_sessions', 'list_bikes', 'search_saved_bikes', 'read_bike'] },
    { sentence: APPROVAL_SENTENCE, tools: ['unlock_bike', 'check_out_bike', 'check_in_bike'] },
  ])('carries a shared sentence in the descriptions of $tools', ({ sentence, tools }) => {
    const holding = ToolRegistry.filter((r) => r.description.includes(sentence)).map((r) => r.name);
    expect(holding).toEqual(tools);
  });
});

describe('registry as JSON', () => {
  it('is the file the relay reads (regenerate it with node web/assistant/tools/write-registry.mjs)', () => {
    expect(readFileSync('web/assistant/tool-registry.json', 'utf8')).toBe(registryJsonText());
  });

  it('writes numbers that take infinities as plain numbers and strict objects as closed', () => {
    const edit = inputJsonSchema(editBikeInput) as {
      properties: { ops: { items: { oneOf: { properties: Record<string, { type?: unknown }> }[] } } };
    };
    const setGeo = edit.properties.ops.items.oneOf.find((o) => (o.properties.op as { const?: string }).const === 'setGeo')!;
    expect(setGeo.properties.value).toEqual({ type: ['number', 'string'] });
    const fit = inputJsonSchema(ToolRegistry.find((r) => r.name === 'fit')!.input) as { additionalProperties?: boolean };
    expect(fit.additionalProperties).toBe(false);
  });

  it('reads an infinite number of a JSON command as a number', () => {
    const args = JSON.parse('{"bike":"h","ops":[{"op":"setSolverInfo","field":"shockLength","value":-1e999}]}');
    expect(editBikeInput.parse(args).ops[0]).toEqual({ op: 'setSolverInfo', field: 'shockLength', value: -Infinity });
  });
});
