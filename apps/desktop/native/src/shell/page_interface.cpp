#include "shell/page_interface.hpp"

namespace varnello::shell {

namespace {

// Kept free of the page's globals: fetch, JSON and friends are captured before any page script
// runs, so a page that replaces them cannot intercept the shell's traffic.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const origins = __ORIGINS__;
  if (window.top !== window.self || !origins.includes(window.location.origin)) return;
  const fetchIpc = window.fetch.bind(window);
  const { freeze, defineProperty, entries } = Object;
  const parse = JSON.parse, stringify = JSON.stringify;
  const RealError = Error, RealMap = Map, RealUint8Array = Uint8Array, RealArrayBuffer = ArrayBuffer;
  const encode = encodeURIComponent;
  const handlers = new RealMap();

  async function invoke(command, args, headers) {
    if (typeof command !== "string" || command === "") throw new TypeError("invoke: command must be a non-empty string");
    const raw = args instanceof RealUint8Array || args instanceof RealArrayBuffer;
    const sent = { "Content-Type": raw ? "application/octet-stream" : "application/json" };
    for (const [name, value] of entries(headers ?? {})) {
      const lower = String(name).toLowerCase();
      sent[lower.startsWith("x-") ? lower : "x-" + lower] = String(value);
    }
    const response = await fetchIpc("ipc://localhost/" + encode(command), {
      method: "POST",
      headers: sent,
      body: raw ? args : stringify(args ?? {}),
    });
    if (!response.ok) throw new RealError(await response.text());
    const type = response.headers.get("Content-Type") ?? "";
    if (type.startsWith("application/octet-stream")) return new RealUint8Array(await response.arrayBuffer());
    const text = await response.text();
    return text === "" ? null : parse(text);
  }

  async function listen(event, handler) {
    if (typeof event !== "string" || event === "") throw new TypeError("listen: event must be a non-empty string");
    if (typeof handler !== "function") throw new TypeError("listen: handler must be a function");
    const id = await invoke("plugin:event|listen", { event });
    let forEvent = handlers.get(event);
    if (!forEvent) handlers.set(event, (forEvent = new RealMap()));
    forEvent.set(id, handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      forEvent.delete(id);
      invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    };
  }

  function setTitle(text) {
    return invoke("plugin:window|set_title", { title: String(text) }).then(() => undefined);
  }

  // Native events arrive here in batches: [[event, payload], ...].
  function deliver(batch) {
    for (const [event, payload] of batch) {
      const forEvent = handlers.get(event);
      if (!forEvent) continue;
      for (const handler of [...forEvent.values()]) {
        try {
          handler(payload);
        } catch (error) {
          setTimeout(() => { throw error; });
        }
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  defineProperty(window, "__varnelloShellDeliver", fixed(freeze(deliver)));
  defineProperty(window, "varnelloShell", fixed(freeze({ invoke: freeze(invoke), listen: freeze(listen), setTitle: freeze(setTitle) })));
})();
)js";

}  // namespace

std::string page_interface_script(std::span<const std::string_view> local_origins) {
  std::string list = "[";
  for (std::string_view origin : local_origins) {
    if (list.size() > 1) list += ", ";
    list += "\"" + std::string(origin) + "\"";
  }
  list += "]";
  std::string script(kScript);
  script.replace(script.find("__ORIGINS__"), 11, list);
  return script;
}

}  // namespace varnello::shell
