// The page side of the command bridge, injected at document start into the pages that use it.
#pragma once

#include <boost/json.hpp>
#include <string>

#include "bridge_names.h"

namespace quillox {

// A function of the bridge's names: defines window[object] = { invoke(command, args?),
// listen(event, handler) } and the hidden dispatcher window[dispatcher](event, payload) that host
// events go through. The host answers every call with {ok: true, value} or {ok: false, message};
// the script turns the latter into a rejection with the plain object {message}.
inline constexpr const char* kBridgeScriptBody = R"JS((function (names) {
  'use strict';
  if (window[names.object]) return;
  // Looked up at each call rather than once: the host hands the handler to a page only after
  // that page has committed, and withdraws it whenever another page starts loading.
  function handler() {
    var handlers = window.webkit && window.webkit.messageHandlers;
    return handlers ? handlers[names.handler] : undefined;
  }
  var listeners = new Map();
  function fail(message) { return Promise.reject({ message: String(message) }); }
  var ipc = {
    invoke: function (command, args) {
      if (typeof command !== 'string') return fail('command name must be a string');
      var sent;
      try {
        var target = handler();
        if (!target) return fail('command ' + command + ': the host is not listening to this page');
        // Plain JSON only: what JSON cannot carry (functions, undefined) is left out, exactly as
        // if it had not been passed, and the host's argument check then names it.
        var message = JSON.parse(JSON.stringify({ command: command, args: args === undefined ? null : args }));
        sent = target.postMessage(message);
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
  Object.defineProperty(window, names.object, { value: Object.freeze(ipc) });
  Object.defineProperty(window, names.dispatcher, {
    value: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set).forEach(function (entry) {
        try { entry.fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  });
}))JS";

// The script as injected: the body applied to the names of bridge_names.h.
inline std::string bridge_script() {
    boost::json::object n;
    n["handler"] = names::kBridgeHandler;
    n["object"] = names::kBridgeObject;
    n["dispatcher"] = names::kEventDispatcher;
    return std::string(kBridgeScriptBody) + "(" + boost::json::serialize(n) + ");";
}

}  // namespace quillox
