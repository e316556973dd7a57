// The bridge, the interface, and the channel between them.
//
// The message handler exists in the bridge's isolated world only, and the bridge script runs in
// the top frame of the program's own pages only. No other script can run in that world, so the
// bridge is the one thing that can post to the handler: the page's frames and pages of any other
// origin have no handler at all.
//
// The page's world reaches the bridge through the top document: the interface dispatches each
// call as a CustomEvent on it and the bridge answers with another (their details are strings,
// which pass between worlds unchanged). Frames of other origins cannot reach the top document.
// The event names carry a random token the bridge hands to the interface at document start,
// before any of the page's scripts run, so no later script reaches the bridge but through
// `window.shell`. The two scripts may run in either order: the bridge offers the token as soon
// as it runs (the interface cancels the offer event when it takes it), and an interface that runs
// second asks for it, upon which the bridge offers again.
//
// Every call is one JSON text posted to the handler; the native side settles its promise with
// the JSON text of the result or rejects it with an error text. Events arrive in batches
// through the delivery function (in the page's world) and reach each listener as
// {event, id, payload}.
#include "page_interface.hpp"

namespace varnok::shell {

const std::string_view bridge_script = R"js((() => {
  'use strict';
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.shell;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const doc = document;
  const random = crypto.getRandomValues(new Uint8Array(16));
  const token = Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');

  const errorText = (err) =>
      typeof err === 'string' ? err
      : err && typeof err.message === 'string' ? err.message
      : String(err);

  const answer = (id, ok, value) =>
      doc.dispatchEvent(new CustomEvent('varnok-shell-reply-' + token,
                                        {detail: JSON.stringify([id, ok, value])}));

  doc.addEventListener('varnok-shell-call-' + token, (ev) => {
    ev.stopImmediatePropagation();
    let id, text;
    try {
      const call = JSON.parse(ev.detail);
      id = call[0];
      text = call[1];
    } catch (err) {
      return;
    }
    if (typeof id !== 'number' || typeof text !== 'string') return;
    post(text).then(
        (value) => answer(id, true, typeof value === 'string' ? value : null),
        (err) => answer(id, false, errorText(err)));
  }, true);

  // The token, to the interface of this document.
  const offer = () =>
      !doc.dispatchEvent(new CustomEvent('varnok-shell-offer', {detail: token, cancelable: true}));
  if (!offer()) {
    const onAsk = (ev) => {
      ev.stopImmediatePropagation();
      if (offer()) doc.removeEventListener('varnok-shell-ask', onAsk, true);
    };
    doc.addEventListener('varnok-shell-ask', onAsk, true);
  }
})();
)js";

const std::string_view page_interface_script = R"js((() => {
  'use strict';
  if (window.top !== window || 'shell' in window) return;
  // Taken now, before any page script could replace them.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const apply = Reflect.apply;
  const Custom = CustomEvent;
  const detailOf = Object.getOwnPropertyDescriptor(Custom.prototype, 'detail').get;
  const preventDefault = Event.prototype.preventDefault;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(doc);
  const addListener = EventTarget.prototype.addEventListener.bind(doc);
  const removeListener = EventTarget.prototype.removeEventListener.bind(doc);

  const errorText = (err) =>
      typeof err === 'string' ? err
      : err && typeof err.message === 'string' ? err.message
      : String(err);

  // Calls waiting for the bridge's answer, by number.
  const pending = new Map();
  let nextCall = 1;
  let token = null;

  const onReply = (ev) => {
    let id, ok, value;
    try {
      const r = parse(apply(detailOf, ev, []));
      id = r[0];
      ok = r[1];
      value = r[2];
    } catch (err) {
      return;
    }
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok)
      p.resolve(value);
    else
      p.reject(value);
  };

  const take = (ev) => {
    const offered = apply(detailOf, ev, []);
    if (token !== null || typeof offered !== 'string') return;
    token = offered;
    apply(preventDefault, ev, []);
    removeListener('varnok-shell-offer', take, true);
    addListener('varnok-shell-reply-' + token, onReply, true);
  };
  addListener('varnok-shell-offer', take, true);
  if (token === null) dispatch(new Custom('varnok-shell-ask'));

  const send = (text) => new Promise((resolve, reject) => {
    if (token === null) {
      reject('the shell bridge is not available');
      return;
    }
    const id = nextCall++;
    pending.set(id, {resolve, reject});
    dispatch(new Custom('varnok-shell-call-' + token, {detail: stringify([id, text])}));
  });

  const call = (message) => {
    let text;
    try {
      text = stringify(message);
    } catch (err) {
      return Promise.reject(errorText(err));
    }
    return send(text).then((answer) => {
      if (typeof answer !== 'string') return null;
      try {
        return parse(answer);
      } catch (err) {
        throw errorText(err);
      }
    });
  };

  const listeners = new Map();
  let nextId = 1;

  const deliver = (batch) => {
    for (const [event, payloadText] of batch) {
      let payload;
      try {
        payload = parse(payloadText);
      } catch (err) {
        continue;
      }
      for (const [id, l] of listeners) {
        if (l.event !== event) continue;
        try {
          l.handler({event, id, payload});
        } catch (err) {
          console.error(err);
        }
      }
    }
  };

  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler is not a function');
    event = String(event);
    const id = nextId++;
    // Registered before the native side starts sending, so no event falls in between.
    listeners.set(id, {event, handler});
    return call({op: 'event.listen', event}).then(
        () => () => {
          if (listeners.delete(id)) call({op: 'event.unlisten', event}).catch(() => {});
        },
        (err) => {
          listeners.delete(id);
          throw err;
        });
  };

  const invoke = (name, args) => {
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (err) {
      return Promise.reject(errorText(err));
    }
    if (typeof text !== 'string') return Promise.reject('invoke: the arguments are not JSON');
    return call({op: 'invoke', name: String(name), args: text});
  };

  const shell = freeze({
    invoke,
    listen,
    window: freeze({
      minimize: () => call({op: 'window.minimize'}),
      close: () => call({op: 'window.close'}),
      startDragging: () => call({op: 'window.start_dragging'}),
      setSize: (width, height) => call({op: 'window.set_size', width, height}),
      setTitle: (title) => call({op: 'window.set_title', title}),
    }),
    dialog: freeze({
      open: (options) => call({op: 'dialog.open', options: options === undefined ? {} : options}),
    }),
    updater: freeze({
      check: () => call({op: 'updater.check'}),
      downloadAndInstall: () => call({op: 'updater.download_and_install'}),
    }),
  });

  // Drag regions: a primary press directly on a marked element moves the window; the second
  // press of a double click does nothing.
  window.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || ev.detail > 1) return;
    const t = ev.target;
    if (t && t.nodeType === 1 && t.hasAttribute('data-drag-region'))
      call({op: 'window.start_dragging'}).catch(() => {});
  }, true);

  define(window, 'shell', {value: shell, enumerable: true});
  define(window, '__varnokShellDeliver', {value: deliver});
})();
)js";

}  // namespace varnok::shell
