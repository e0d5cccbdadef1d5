// The local echo of writes: a batch the page commits shows in its live
// listeners at once, over the last snapshot the server sent, and stays
// overlaid until a server snapshot at least as new as its commit arrives. A
// refused batch is taken out again, so its listeners fall back to what the
// server holds. Server times in an echo are the page's estimate.
import { deepEqual } from '@/shared';
import { applyWire, lastSegment, parentPath, queryMatches, type WireWrite } from './values';
import type { DocQuery, DocSnapshot } from './types';

type Json = Record<string, unknown>;

export type EchoTarget = { doc: string } | { query: DocQuery };

export interface EchoListener {
  readonly target: EchoTarget;
  /** Called with every changed view: the document, or the whole list in id order. */
  readonly deliver: (view: DocSnapshot | DocSnapshot[]) => void;
}

interface Entry {
  listener: EchoListener;
  server: { version: number; docs: Map<string, Json> } | null;
  shown: unknown;
}

export interface PendingBatch {
  readonly writes: readonly WireWrite[];
  readonly nowMs: number;
  ackVersion: number | null;
}

function snapshotOf(path: string, data: Json | null): DocSnapshot {
  return { path, id: lastSegment(path), exists: data !== null, data };
}

/** One live listener of a page, as an adapter drives it. */
export interface EchoHandle {
  readonly isOpen: () => boolean;
  /** The server's state for this listener. */
  snapshot(version: number, docs: DocSnapshot[]): void;
  /** Ends the listener and tells its owner the error (once). */
  end(error: Error): void;
  /** Ends the listener quietly (its owner unsubscribed). */
  stop(): void;
}

export class EchoLayer {
  /**
   * Opens a listener: `deliver` gets its views until it ends; `detach` runs
   * once when it ends, to release the adapter's side of it.
   */
  open(
    target: EchoTarget,
    deliver: (view: DocSnapshot | DocSnapshot[]) => void,
    onError: (error: Error) => void,
    detach: () => void,
  ): EchoHandle {
    let open = true;
    const listener: EchoListener = { target, deliver: (v) => open && deliver(v) };
    this.add(listener);
    const stop = () => {
      if (!open) return;
      open = false;
      this.remove(listener);
      detach();
    };
    return {
      isOpen: () => open,
      snapshot: (version, docs) => open && this.serverSnapshot(listener, version, docs),
      end: (error) => {
        if (!open) return;
        stop();
        onError(error);
      },
      stop,
    };
  }

  private readonly entries = new Map<EchoListener, Entry>();
  private pending: PendingBatch[] = [];

  add(listener: EchoListener): void {
    this.entries.set(listener, { listener, server: null, shown: undefined });
  }

  remove(listener: EchoListener): void {
    this.entries.delete(listener);
  }

  /** The server's state for the listener: its document (or null) or its matching list. */
  serverSnapshot(listener: EchoListener, version: number, docs: DocSnapshot[]): void {
    const entry = this.entries.get(listener);
    if (!entry) return;
    const map = new Map<string, Json>();
    for (const d of docs) if (d.exists && d.data) map.set(d.path, d.data);
    entry.server = { version, docs: map };
    this.collect();
    this.show(entry, true);
  }

  begin(writes: readonly WireWrite[], nowMs: number): PendingBatch {
    const batch: PendingBatch = { writes, nowMs, ackVersion: null };
    this.pending.push(batch);
    this.showAffected(batch);
    return batch;
  }

  acknowledge(batch: PendingBatch, version: number): void {
    batch.ackVersion = version;
    this.collect();
  }

  fail(batch: PendingBatch): void {
    this.pending = this.pending.filter((b) => b !== batch);
    this.showAffected(batch);
  }

  private touches(entry: Entry, batch: PendingBatch): boolean {
    const t = entry.listener.target;
    return batch.writes.some((w) => ('doc' in t ? w.path === t.doc : parentPath(w.path) === t.query.collection));
  }

  /** Drops acknowledged batches that every listener they touch has seen from the server. */
  private collect(): void {
    this.pending = this.pending.filter((b) => {
      if (b.ackVersion === null) return true;
      for (const e of this.entries.values()) {
        if (e.server && e.server.version < b.ackVersion && this.touches(e, b)) return true;
      }
      return false;
    });
  }

  private showAffected(batch: PendingBatch): void {
    for (const e of this.entries.values()) if (this.touches(e, batch)) this.show(e, false);
  }

  private view(entry: Entry): DocSnapshot | DocSnapshot[] | null {
    if (!entry.server) return null;
    const docs = new Map(entry.server.docs);
    const t = entry.listener.target;
    for (const batch of this.pending) {
      if (batch.ackVersion !== null && entry.server.version >= batch.ackVersion) continue;
      for (const w of batch.writes) {
        const inView = 'doc' in t ? w.path === t.doc : parentPath(w.path) === t.query.collection;
        if (!inView) continue;
        const current = docs.get(w.path) ?? null;
        // In a list, a partial write of a document the list does not hold cannot be judged here.
        if (!('doc' in t) && !current && w.op !== 'delete' && (w.op === 'update' || w.merge)) continue;
        let next: Json | null;
        try {
          next = applyWire(w, current, batch.nowMs);
        } catch {
          continue; // the server refuses it as well
        }
        if (next && ('doc' in t || queryMatches(t.query, next))) docs.set(w.path, next);
        else docs.delete(w.path);
      }
    }
    if ('doc' in t) return snapshotOf(t.doc, docs.get(t.doc) ?? null);
    return [...docs.entries()]
      .map(([path, data]) => snapshotOf(path, data))
      .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  }

  private show(entry: Entry, fromServer: boolean): void {
    const view = this.view(entry);
    if (view === null) return;
    // A server snapshot is always handed on; an echo only when it changes what is shown.
    if (!fromServer && deepEqual(view, entry.shown)) return;
    entry.shown = view;
    entry.listener.deliver(view);
  }
}
