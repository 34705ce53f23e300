#pragma once

#include <string_view>

namespace app {

// The name under which pages reach the native side.
inline constexpr std::string_view MESSAGE_HANDLER_NAME = "vudovoveviz";

// Injected into every page before its own scripts run. It gives the page
// window.__VUDOVOVEVIZ__ with:
//   invoke(name, args) -> Promise: resolves with the command's JSON value, or
//                         rejects with its error text (a string);
//   listen(name, fn)   -> unlisten(): fn({event, payload}) for each event.
// Native code delivers events through window.__VUDOVOVEVIZ_EMIT__.
inline constexpr std::string_view BRIDGE_SCRIPT = R"JS(
(() => {
  "use strict";
  if (window.__VUDOVOVEVIZ__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.vudovoveviz : undefined;
  const listeners = new Map();

  async function invoke(name, args) {
    if (!channel) throw "The native bridge is not available.";
    const reply = await channel.postMessage({
      cmd: String(name),
      args: args === undefined ? {} : args,
    });
    if (reply && reply.ok === true) return reply.value;
    throw reply && typeof reply.error === "string" ? reply.error : "Malformed command reply.";
  }

  function listen(name, fn) {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(fn);
    return () => set.delete(fn);
  }

  function emit(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__VUDOVOVEVIZ__", {
    value: Object.freeze({ invoke, listen }),
  });
  Object.defineProperty(window, "__VUDOVOVEVIZ_EMIT__", { value: emit });
})();
)JS";

}  // namespace app
