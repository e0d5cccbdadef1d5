// The tool registry as JSON for the server's relay: each tool's name,
// documentation, arguments as JSON Schema, where it runs and its flags.
import { z } from 'zod';
import { ToolRegistry, type ToolRecord } from './registry';
import { JSON_NUMBER_SCHEMAS, isInfiniteCheck } from './schemas';

/** A tool's arguments as JSON Schema (draft 2020-12), as an assistant may send them. */
export function inputJsonSchema(schema: z.ZodType): Record<string, unknown> {
  return z.toJSONSchema(schema, {
    io: 'input',
    // The infinite-number check has no JSON Schema of its own; the numbers it joins are plain numbers.
    unrepresentable: 'any',
    override: ({ zodSchema, jsonSchema }) => {
      const def = (zodSchema as { _zod: { def: { type: string } } })._zod.def;
      if (def.type === 'custom' && !isInfiniteCheck(zodSchema)) {
        throw new Error('A tool argument has no JSON Schema');
      }
      if (JSON_NUMBER_SCHEMAS.has(zodSchema)) {
        for (const key of Object.keys(jsonSchema)) delete (jsonSchema as Record<string, unknown>)[key];
        jsonSchema.type = 'number';
      }
    },
  }) as Record<string, unknown>;
}

export interface ToolJson {
  name: string;
  description: string;
  input: Record<string, unknown>;
  runs: ToolRecord['runs'];
  readOnly: boolean;
  destructive?: boolean;
  usage: ToolRecord['usage'];
  view?: ToolRecord['view'];
  workerOnlyArgs?: readonly string[];
}

/** The registry document the relay reads: {tools: [...]} in registry order. */
export function registryJson(registry: readonly ToolRecord[] = ToolRegistry): { tools: ToolJson[] } {
  return {
    tools: registry.map((r) => ({
      name: r.name,
      description: r.description,
      input: inputJsonSchema(r.input),
      runs: r.runs,
      readOnly: r.readOnly,
      ...(r.destructive ? { destructive: true } : {}),
      usage: r.usage,
      ...(r.view ? { view: r.view } : {}),
      ...(r.workerOnlyArgs ? { workerOnlyArgs: r.workerOnlyArgs } : {}),
    })),
  };
}

/** The registry document as the text written to `tool-registry.json`. */
export const registryJsonText = () => `${JSON.stringify(registryJson(), null, 2)}\n`;
