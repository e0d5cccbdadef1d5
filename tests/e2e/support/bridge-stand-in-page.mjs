// The page side of the desktop shell's stand-in, shared by the browser tests
// (bridge-stand-in.ts) and the Chromium benchmarks. It runs as an init script,
// so it must not refer to anything outside itself.
//
// It marks the shell as present and answers the page's calls the way the
// shell does: scripted dialogs, files in memory with the shell's grants (an
// open dialog hands a file out for reading, a save dialog for writing), the
// window's state, the updater with its progress events, and the process.
// Everything is kept in window.__kinetrixStandIn for the tests to read and
// change.

/** @param {import('./bridge-stand-in-page.mjs').StandInConfig} config */
export function bridgeStandInScript(config) {
  const MiB = 1024 * 1024;
  const state = {
    calls: [],
    files: { ...(config.files ?? {}) },
    grants: { ...(config.grants ?? {}) },
    dialogs: {
      open: [...(config.dialogs?.open ?? [])],
      save: [...(config.dialogs?.save ?? [])],
      message: [...(config.dialogs?.message ?? [])],
    },
    writeFailures: { ...(config.writeFailures ?? {}) },
    /** Bytes of each file written (also when `keepWrites` is false). */
    written: {},
    /** Files being written in pieces, by number. */
    pieces: {},
    lastPieceId: 0,
    window: { maximized: config.maximized === true, minimized: false, closed: false, cursor: [] },
    update: config.update ?? null,
    restarts: 0,
    /** performance.now() when each open dialog answered a path. */
    openAnsweredAt: [],
    waiting: [],
    resumeUpdate() {
      const next = state.waiting.shift();
      if (next) next();
      return !!next;
    },
  };
  Object.defineProperty(window, '__KINETRIX_SHELL__', { value: Object.freeze({ bridge: 1, standIn: true }) });
  Object.defineProperty(window, '__kinetrixStandIn', { value: state });

  const refusal = (error) => ({ refuse: error });
  const sizeText = (bytes) => (bytes >= MiB && bytes % MiB === 0 ? `${bytes / MiB} MiB` : `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`);
  const outOfScope = (path) => `The file ${path} was not chosen in a dialog during this run, so the application may not use it.`;
  const send = (detail) => document.dispatchEvent(new CustomEvent('kinetrix:message', { detail: JSON.stringify(detail) }));

  function readText(args) {
    const path = String(args.path);
    if (!(path in state.grants)) return refusal(outOfScope(path));
    if (!(path in state.files)) return refusal(`Could not read ${path}: No such file or directory.`);
    const text = state.files[path];
    const limit = Math.min(256 * MiB, typeof args.maxBytes === 'number' ? args.maxBytes : Infinity);
    if (new TextEncoder().encode(text).length > limit) return refusal(`Could not read ${path}: the file is larger than ${sizeText(limit)}.`);
    return { value: text };
  }

  function write(args, bytes) {
    const path = String(args.path);
    if (!(path in state.grants)) return refusal(outOfScope(path));
    if (state.grants[path] !== 'write') {
      return refusal(`The file ${path} was chosen to be opened, not saved, so the application may not write it.`);
    }
    if (path in state.writeFailures) return refusal(state.writeFailures[path]);
    state.files[path] = bytes ? `base64:${args.data}` : String(args.data);
    return { value: null };
  }

  // A file written in pieces ("open", then "write" with `last` on the final
  // piece): it appears only once the last piece is in.
  function openPieces(args) {
    const path = String(args.path);
    if (!(path in state.grants)) return refusal(outOfScope(path));
    if (state.grants[path] !== 'write') {
      return refusal(`The file ${path} was chosen to be opened, not saved, so the application may not write it.`);
    }
    if (path in state.writeFailures) return refusal(state.writeFailures[path]);
    const rid = ++state.lastPieceId;
    state.pieces[rid] = { path, parts: [], size: 0 };
    return { value: rid };
  }

  function writePiece(args) {
    const pending = state.pieces[args.rid];
    if (!pending) return refusal('There is no file being written under that number.');
    const data = String(args.data);
    // The shell's bridge script passes the arguments on as JSON text, and the
    // shell decodes the piece in its own process, natively. Told to keep only
    // sizes (the benchmarks), the stand-in pays for that JSON text but not
    // for decoding on the page's thread, which would cost the page several
    // times what the shell does; it checks the piece's form and counts its
    // bytes from its length.
    JSON.stringify(args);
    let size;
    if (config.keepWrites !== false) {
      try {
        const bytes = atob(data);
        pending.parts.push(bytes);
        size = bytes.length;
      } catch {
        size = -1;
      }
    } else {
      const pad = data.indexOf('=');
      const padding = pad < 0 ? 0 : data.length - pad;
      const formed = data.length % 4 === 0 && padding <= 2 && (padding === 0 || data.endsWith('='.repeat(padding)));
      size = formed ? (data.length / 4) * 3 - padding : -1;
    }
    if (size < 0) {
      delete state.pieces[args.rid];
      return refusal(`The data for ${pending.path} is not valid base64.`);
    }
    pending.size += size;
    if (args.last === true) {
      delete state.pieces[args.rid];
      state.written[pending.path] = pending.size;
      state.files[pending.path] = config.keepWrites !== false ? `base64:${btoa(pending.parts.join(''))}` : '';
    }
    return { value: null };
  }

  async function downloadAndInstall(args) {
    const update = state.update;
    if (!update) return refusal('There is no update to install.');
    for (const step of update.events ?? []) {
      if (step === 'pause') await new Promise((resume) => state.waiting.push(resume));
      else send({ kind: 'channel', id: args.onEvent, message: step });
      await new Promise((r) => setTimeout(r, 0));
    }
    return update.fail ? refusal(update.fail) : { value: null };
  }

  async function answer(name, args) {
    if (name === 'plugin:backend|location') return 'error' in config.location ? refusal(config.location.error) : { value: config.location };
    if (Object.prototype.hasOwnProperty.call(config.answers ?? {}, name)) {
      const given = config.answers[name];
      return given !== null && typeof given === 'object' && 'refuse' in given ? refusal(String(given.refuse)) : { value: given };
    }
    switch (name) {
      case 'plugin:dialog|open': {
        const path = state.dialogs.open.shift() ?? null;
        if (typeof path === 'string' && state.grants[path] !== 'write') state.grants[path] = 'read';
        if (typeof path === 'string') state.openAnsweredAt.push(performance.now());
        return { value: path };
      }
      case 'plugin:dialog|save': {
        const path = state.dialogs.save.shift() ?? null;
        if (typeof path === 'string') state.grants[path] = 'write';
        return { value: path };
      }
      case 'plugin:dialog|message': {
        const buttons = args.buttons;
        if (!buttons) return { value: 'Ok' };
        return { value: state.dialogs.message.shift() ?? buttons.cancel };
      }
      case 'plugin:fs|read_text_file':
        return readText(args);
      case 'plugin:fs|write_text_file':
        return write(args, false);
      case 'plugin:fs|write_file':
        return write(args, true);
      case 'plugin:fs|open':
        return openPieces(args);
      case 'plugin:fs|write':
        return writePiece(args);
      case 'plugin:window|is_maximized':
        return { value: state.window.maximized };
      case 'plugin:window|toggle_maximize':
      case 'plugin:window|internal_toggle_maximize':
        state.window.maximized = !state.window.maximized;
        setTimeout(() => window.dispatchEvent(new Event('resize')), 0);
        return { value: null };
      case 'plugin:window|minimize':
        state.window.minimized = true;
        return { value: null };
      case 'plugin:window|close':
        state.window.closed = true;
        return { value: null };
      case 'plugin:window|set_cursor_icon':
        state.window.cursor.push(String(args.value));
        return { value: null };
      case 'plugin:window|start_dragging':
        return { value: null };
      case 'plugin:event|listen':
        return { value: args.handler };
      case 'plugin:event|unlisten':
        return { value: null };
      case 'plugin:updater|check': {
        const update = state.update;
        return { value: update ? { version: update.version, currentVersion: '3.1.4', body: update.body ?? '', date: null } : null };
      }
      case 'plugin:updater|download_and_install':
        return downloadAndInstall(args);
      case 'plugin:process|restart':
        state.restarts += 1;
        return { value: null };
      default:
        return refusal(`The operation ${name} is not supported on this platform.`);
    }
  }

  document.addEventListener('kinetrix:invoke', (event) => {
    let request;
    try {
      request = JSON.parse(String(event.detail));
    } catch {
      return;
    }
    const args = request.args ?? {};
    // A piece's data is recorded by its length only.
    state.calls.push({ name: request.name, args: request.name === 'plugin:fs|write' ? { ...args, data: String(args.data).length } : args });
    // Answers arrive on a later turn, as the shell's do.
    setTimeout(async () => {
      const result = await answer(request.name, args);
      const detail = 'refuse' in result ? { id: request.id, ok: false, error: result.refuse } : { id: request.id, ok: true, value: result.value };
      document.dispatchEvent(new CustomEvent('kinetrix:reply', { detail: JSON.stringify(detail) }));
    }, 0);
  });
}
