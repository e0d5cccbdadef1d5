// The desktop journey's agent inside the application's page, injected by the
// test build on every load (KINETRIX_TEST_SCRIPT). It says hello once the page
// is usable, then asks the journey for commands and answers each: where an
// element is, what a field holds, what a canvas shows. The journey clicks and
// types with the real mouse and keyboard; the agent only looks, except `fill`,
// which sets a field as typing would, and `press`. __JOURNEY__ is the journey's address.
(() => {
  const journey = '__JOURNEY__';
  const load = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const post = (route, body) =>
    fetch(journey + route, { method: 'POST', body: JSON.stringify({ load, ...body }) }).then((r) => r.json());
  let mouse = null;
  addEventListener('mousemove', (e) => (mouse = { screenX: e.screenX, screenY: e.screenY, clientX: e.clientX, clientY: e.clientY }), true);

  const visible = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };
  const squash = (s) => (s ?? '').replace(/\s+/g, ' ').trim();
  // The names an element answers to: its label, its text, its title.
  const names = (el) => {
    const out = [el.getAttribute('aria-label'), el.getAttribute('title'), el.getAttribute('placeholder'), squash(el.textContent)];
    const by = el.getAttribute('aria-labelledby');
    if (by) out.push(squash(by.split(' ').map((id) => document.getElementById(id)?.textContent).join(' ')));
    if (el.id) for (const l of document.querySelectorAll(`label[for="${CSS.escape(el.id)}"]`)) out.push(squash(l.textContent));
    const wrap = el.closest('label');
    if (wrap) out.push(squash(wrap.textContent));
    return out.filter(Boolean).map(squash);
  };
  const matches = (el, name) => {
    if (name === undefined) return true;
    if (typeof name === 'string') return names(el).includes(name);
    const re = new RegExp(name.source, name.flags);
    return names(el).some((n) => re.test(n));
  };
  // {css, name, within} → the visible elements that match, in document order.
  const findAll = (spec) => {
    let roots = [document];
    if (spec.within) roots = findAll(spec.within);
    const out = [];
    for (const root of roots) for (const el of root.querySelectorAll(spec.css ?? 'button')) if (visible(el) && matches(el, spec.name)) out.push(el);
    return out;
  };
  const describe = (spec) => JSON.stringify(spec);
  const until = async (what, condition, timeoutMs = 20_000) => {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = condition();
      if (value) return value;
      if (Date.now() > end) throw new Error(`waited ${timeoutMs} ms for ${what}`);
      await sleep(50);
    }
  };
  const hash = (text) => {
    let h = 0;
    for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) | 0;
    return h;
  };
  const centre = (el) => {
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width, height: r.height };
  };

  const ops = {
    state: () => ({ path: location.pathname, text: document.body.innerText.slice(0, 2000), mouse }),
    /** The element at a point of the page, with its two parents: what a click there reaches. */
    hit: ({ x, y }) => {
      const chain = [];
      for (let el = document.elementFromPoint(x, y); el && chain.length < 3; el = el.parentElement) {
        chain.push({ tag: el.tagName, class: String(el.className).slice(0, 80), label: el.getAttribute('aria-label'), text: squash(el.textContent).slice(0, 40) });
      }
      return chain;
    },
    /** Forgets the pointer's last position, so the next `state` reports a move made after this. */
    forgetMouse: () => {
      mouse = null;
      return true;
    },
    /** Waits for a visible element; answers its centre in client pixels. */
    where: async ({ spec, timeoutMs }) => centre((await until(describe(spec), () => findAll(spec)[0], timeoutMs))),
    /** Waits until no visible element matches. */
    gone: ({ spec, timeoutMs }) => until(`${describe(spec)} to go`, () => findAll(spec).length === 0, timeoutMs),
    count: ({ spec }) => findAll(spec).length,
    /** Waits for the page's text to hold a text (or match a pattern). */
    text: ({ text, timeoutMs }) =>
      until(`the text ${JSON.stringify(text)}`, () => {
        const body = document.body.innerText;
        return typeof text === 'string' ? body.includes(text) : new RegExp(text.source, text.flags).exec(body)?.[0];
      }, timeoutMs),
    path: ({ path, timeoutMs }) => until(`the path ${path}`, () => location.pathname === path, timeoutMs),
    read: async ({ spec }) => {
      const el = await until(describe(spec), () => findAll(spec)[0]);
      return 'value' in el && el.tagName !== 'BUTTON' ? el.value : squash(el.textContent);
    },
    /** Presses an element from the page: for the options of a list that scrolls itself while it opens. */
    press: async ({ spec }) => {
      (await until(describe(spec), () => findAll(spec)[0])).click();
      return true;
    },
    /** Sets a text field as typing would. */
    fill: async ({ spec, value }) => {
      const el = await until(describe(spec), () => findAll(spec)[0]);
      el.focus();
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set;
      setter.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    },
    /** A hash of what the first visible canvas matching the description shows. */
    canvas: async ({ spec }) => hash((await until(describe(spec), () => findAll(spec)[0])).toDataURL()),
    /** The client position of a kinematic point on the editor's bike canvas. */
    point: ({ point }) => {
      const stage = (window.Konva?.stages ?? []).find((s) => s.container().closest('.editor__canvas'));
      const node = stage?.find((n) => n.getAttr('point') === point && n.isVisible())[0];
      if (!stage || !node) return null;
      const box = stage.container().getBoundingClientRect();
      const at = node.getAbsolutePosition();
      return { x: box.left + at.x, y: box.top + at.y };
    },
  };

  (async () => {
    // Usable: the router has settled on a page of the application.
    await until('a page of the application', () => document.querySelector('[data-page]'), 60_000).catch(() => null);
    await post('hello', { path: location.pathname, at: Date.now() });
    for (;;) {
      let command;
      try {
        command = await post('next', {});
      } catch {
        await sleep(200);
        continue;
      }
      if (!command?.op) continue;
      let answer;
      try {
        answer = { id: command.id, ok: true, value: await ops[command.op](command.args ?? {}) };
      } catch (error) {
        answer = { id: command.id, ok: false, error: String(error?.message ?? error) };
      }
      await post('answer', answer).catch(() => undefined);
    }
  })();
})();
