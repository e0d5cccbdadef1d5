// The handler context: read at call time, saved bikes named only while a
// library lists them, and the session's settings.
import { describe, expect, it } from 'vitest';
import type { AgentBridge, ListRow } from '@/bike/store';
import { createAgentContext, type SavedBikeEntry } from './context';

const row = (handle: string, saved?: ListRow['saved']): ListRow => ({
  handle,
  brand: '',
  modelName: '',
  modelYear: '2024',
  linkageType: 'single',
  color: '#a80cba',
  selected: false,
  solved: true,
  version: '1',
  unsaved: false,
  ...(saved ? { saved } : {}),
});

describe('agent context', () => {
  it('names a saved bike by its own library, else the public one, else not at all, as the listings stand now', () => {
    const listings: Record<string, SavedBikeEntry[]> = { private: [{ id: 'p1' }], public: [{ id: 't1' }], team: [] };
    const rows = [row('a', { library: 'private', id: 'p1' }), row('b', { library: 'team', id: 't1' }), row('c', { library: 'team', id: 'x' }), row('d')];
    const context = createAgentContext({
      bridge: () => ({ list: () => rows }) as unknown as AgentBridge,
      savedListing: (library) => listings[library] ?? [],
    });
    expect(context.bikes().list().map((r) => r.saved ?? null)).toEqual([
      { library: 'private', id: 'p1' },
      { library: 'public', id: 't1' },
      null,
      null,
    ]);
    listings.private = [];
    expect(context.bikes().list()[0]!.saved).toBeUndefined();
  });

  it('reads the basis and session name when asked, and treats a call without a session as a fault', () => {
    let staticMode = false;
    let name: string | null = null;
    const context = createAgentContext({
      bridge: () => ({}) as AgentBridge,
      staticMode: () => staticMode,
      sessionName: () => name,
    });
    expect(context.basis()).toBe('ground');
    staticMode = true;
    expect(context.basis()).toBe('static');
    expect(() => context.session()).toThrow();
    name = 'Quiet Heron';
    expect(context.session()).toBe('Quiet Heron');
    expect(context.targetPoints('leverage')).toEqual([]);
    expect(() => context.library().save()).toThrow(/saves in the Kinetrix app/);
  });
});
