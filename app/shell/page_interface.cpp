// Every call is one JSON text posted to the handler; the native side settles its promise with
// the JSON text of the result or rejects it with an error text. Events arrive in batches
// through the delivery function and reach each listener as {event, id, payload}.
#include "page_interface.hpp"

namespace varnok::shell {

const std::string_view page_interface_script = R"js((() => {
  'use strict';
  if (window.top !== window || 'shell' in window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.shell;
  if (!handler) return;
  // Taken now, before any page script could replace them.
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const define = Object.defineProperty;
  const freeze = Object.freeze;

  const errorText = (err) =>
      typeof err === 'string' ? err
      : err && typeof err.message === 'string' ? err.message
      : String(err);

  const call = (message) => {
    let text;
    try {
      text = stringify(message);
    } catch (err) {
      return Promise.reject(errorText(err));
    }
    return post(text).then(
        (answer) => {
          if (typeof answer !== 'string') return null;
          try {
            return parse(answer);
          } catch (err) {
            throw errorText(err);
          }
        },
        (err) => {
          throw errorText(err);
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
