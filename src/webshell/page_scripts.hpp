// The scripts the shell puts into every page of the application's own origin.
#pragma once

namespace kinetrix::shell::page_scripts {

// Runs in the bridge's own script world. It takes the page's calls from
// "kinetrix:invoke" events on the document, posts them to the shell with the
// page's true address, and hands answers and shell messages back as
// "kinetrix:reply" and "kinetrix:message" events. All details are JSON text.
inline constexpr const char* kBridgeWorldScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kinetrix;
  if (!handler) return;
  const send = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  document.addEventListener('kinetrix:invoke', (event) => {
    let request;
    try { request = JSON.parse(String(event.detail)); } catch { return; }
    if (!request || typeof request.id !== 'number' || typeof request.name !== 'string') return;
    let args;
    try { args = JSON.stringify(request.args === undefined ? {} : request.args); } catch { args = 'null'; }
    handler.postMessage({ name: request.name, args, page: location.href }).then(
      (value) => send('kinetrix:reply', JSON.stringify({ id: request.id, ok: true, value: JSON.parse(value) })),
      (error) => send('kinetrix:reply', JSON.stringify({
        id: request.id, ok: false, error: String(error && error.message !== undefined ? error.message : error) })));
  });
  globalThis.__kinetrixDeliver = (text) => send('kinetrix:message', text);
})();)JS";

// Runs in the page's world: marks the shell as present and serves the window's
// drag region (elements inside [data-drag-region], except controls).
inline constexpr const char* kPageWorldScript = R"JS((() => {
  Object.defineProperty(window, '__KINETRIX_SHELL__', { value: Object.freeze({ bridge: 1 }) });
  const controls = 'a,button,input,select,textarea,label,[role=button],[contenteditable],[data-no-drag]';
  const call = (name) => document.dispatchEvent(new CustomEvent('kinetrix:invoke', {
    detail: JSON.stringify({ id: -1, name, args: {} }) }));
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.closest('[data-drag-region]') || target.closest(controls)) return;
    call(event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
  });
})();)JS";

}  // namespace kinetrix::shell::page_scripts
