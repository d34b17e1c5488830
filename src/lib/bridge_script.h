// The page side of the command bridge, injected at document start into every page of the app.
#pragma once

namespace quillox {

// Name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandler = "quillox";

// Defines window.__QUILLOX_IPC__ = { invoke(command, args?), listen(event, handler) } and the
// hidden dispatcher window.__QUILLOX_IPC_DISPATCH__(event, payload) that host events go through.
// The host answers every call with {ok: true, value} or {ok: false, message}; the script turns the
// latter into a rejection with the plain object {message}.
inline constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__QUILLOX_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.quillox;
  if (!handler) return;
  var listeners = new Map();
  function fail(message) { return Promise.reject({ message: String(message) }); }
  var ipc = {
    invoke: function (command, args) {
      if (typeof command !== 'string') return fail('command name must be a string');
      var sent;
      try {
        // Plain JSON only: what JSON cannot carry (functions, undefined) is left out, exactly as
        // if it had not been passed, and the host's argument check then names it.
        var message = JSON.parse(JSON.stringify({ command: command, args: args === undefined ? null : args }));
        sent = handler.postMessage(message);
      } catch (e) {
        return fail('command ' + command + ': arguments cannot be sent: ' + (e && e.message));
      }
      return Promise.resolve(sent).then(function (reply) {
        if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
        return fail(reply && typeof reply.message === 'string' ? reply.message : 'no reply');
      }, function (e) {
        return fail(e && e.message ? e.message : e);
      });
    },
    listen: function (event, fn) {
      if (typeof fn !== 'function') return function () {};
      var set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      var entry = { fn: fn };
      set.add(entry);
      return function () { set.delete(entry); };
    }
  };
  Object.defineProperty(window, '__QUILLOX_IPC__', { value: Object.freeze(ipc) });
  Object.defineProperty(window, '__QUILLOX_IPC_DISPATCH__', {
    value: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set).forEach(function (entry) {
        try { entry.fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  });
})();)JS";

}  // namespace quillox
