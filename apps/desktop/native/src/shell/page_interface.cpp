#include "shell/page_interface.hpp"

namespace varnello::shell {

namespace {

// Kept free of the page's globals: every built-in the interface calls (fetch, JSON, String, the
// methods of Map, Response and Headers, the promise machinery behind `await`) is taken before any
// page script runs and reached only through these copies, so a page that replaces a global, a
// prototype method or a getter cannot change or watch what the interface sends and answers.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const origins = __ORIGINS__;
  if (window.top !== window.self || !origins.includes(window.location.origin)) return;
  const fetchIpc = window.fetch.bind(window);
  const later = window.setTimeout.bind(window);
  const { freeze, defineProperty, entries, getOwnPropertyDescriptor } = Object;
  const parse = JSON.parse, stringify = JSON.stringify;
  const RealError = Error, RealTypeError = TypeError, RealString = String, RealMap = Map, RealPromise = Promise;
  const RealUint8Array = Uint8Array, RealArrayBuffer = ArrayBuffer;
  const encode = encodeURIComponent;
  // method(f)(self, ...args) is self.f(...args) with the f of now.
  const method = (fn) => Function.prototype.call.bind(fn);
  const getter = (proto, name) => method(getOwnPropertyDescriptor(proto, name).get);
  const isInstance = method(Function.prototype[Symbol.hasInstance]);
  const toLowerCase = method(String.prototype.toLowerCase), startsWith = method(String.prototype.startsWith);
  const mapGet = method(Map.prototype.get), mapSet = method(Map.prototype.set);
  const mapDelete = method(Map.prototype.delete), mapForEach = method(Map.prototype.forEach);
  const responseOk = getter(Response.prototype, "ok"), responseHeaders = getter(Response.prototype, "headers");
  const responseText = method(Response.prototype.text), responseBytes = method(Response.prototype.arrayBuffer);
  const headerGet = method(Headers.prototype.get);
  // Objects the interface builds have no prototype, so nothing added to Object.prototype is read
  // from them (fetch reads every option it knows, JSON.stringify looks for toJSON).
  const field = (value) => ({ __proto__: null, value, writable: true, enumerable: true, configurable: true });
  // `await` reads a promise's constructor and, when it is not the real one, calls its then: an own
  // constructor keeps a replaced Promise.prototype out of it.
  const settled = (promise) => defineProperty(promise, "constructor", { __proto__: null, value: RealPromise });
  const handlers = new RealMap();

  async function invoke(command, args, headers) {
    if (typeof command !== "string" || command === "") throw new RealTypeError("invoke: command must be a non-empty string");
    const raw = isInstance(RealUint8Array, args) || isInstance(RealArrayBuffer, args);
    const sent = { __proto__: null, "Content-Type": raw ? "application/octet-stream" : "application/json" };
    const given = entries(headers ?? {});
    for (let i = 0; i < given.length; i++) {
      const lower = toLowerCase(given[i][0]);
      defineProperty(sent, startsWith(lower, "x-") ? lower : "x-" + lower, field(RealString(given[i][1])));
    }
    const response = await settled(fetchIpc("ipc://localhost/" + encode(command), {
      __proto__: null,
      method: "POST",
      headers: sent,
      body: raw ? args : args == null ? "{}" : stringify(args),
    }));
    if (!responseOk(response)) throw new RealError(await settled(responseText(response)));
    const type = headerGet(responseHeaders(response), "Content-Type") ?? "";
    if (startsWith(type, "application/octet-stream")) return new RealUint8Array(await settled(responseBytes(response)));
    const text = await settled(responseText(response));
    return text === "" ? null : parse(text);
  }

  async function listen(event, handler) {
    if (typeof event !== "string" || event === "") throw new RealTypeError("listen: event must be a non-empty string");
    if (typeof handler !== "function") throw new RealTypeError("listen: handler must be a function");
    const id = await settled(invoke("plugin:event|listen", { __proto__: null, event }));
    let forEvent = mapGet(handlers, event);
    if (!forEvent) mapSet(handlers, event, (forEvent = new RealMap()));
    mapSet(forEvent, id, handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      mapDelete(forEvent, id);
      (async () => {
        try {
          await settled(invoke("plugin:event|unlisten", { __proto__: null, event, eventId: id }));
        } catch {
          // The page no longer listens either way.
        }
      })();
    };
  }

  async function setTitle(text) {
    await settled(invoke("plugin:window|set_title", { __proto__: null, title: RealString(text) }));
  }

  // Native events arrive here in batches: [[event, payload], ...]. Every handler listening when an
  // event arrives gets it, even one that an earlier handler removes meanwhile.
  function deliver(batch) {
    for (let i = 0; i < batch.length; i++) {
      const forEvent = mapGet(handlers, batch[i][0]);
      if (!forEvent) continue;
      const payload = batch[i][1];
      const current = new RealMap();
      mapForEach(forEvent, (handler, id) => mapSet(current, id, handler));
      mapForEach(current, (handler) => {
        try {
          handler(payload);
        } catch (error) {
          later(() => { throw error; });
        }
      });
    }
  }

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  defineProperty(window, "__varnelloShellDeliver", fixed(freeze(deliver)));
  defineProperty(window, "varnelloShell", fixed(freeze({ invoke: freeze(invoke), listen: freeze(listen), setTitle: freeze(setTitle) })));
})();
)js";

}  // namespace

// Returns the script with the allowed origins written in as a JavaScript array: two origins A and
// B become ["A", "B"]. The script compares the page's origin with these entries as whole strings,
// so an entry with a trailing slash would match no page. An empty span gives [], and the script
// then returns at once in every page, leaving `varnelloShell` and the delivery function undefined.
std::string page_interface_script(std::span<const std::string_view> local_origins) {
  std::string list = "[";
  for (std::string_view origin : local_origins) {
    // The list starts as the lone bracket, size 1, so a greater size means an origin is already in
    // and a comma is due.
    if (list.size() > 1) list += ", ";
    // The origin goes between the quotes as it stands, with no escaping, so it must hold no quote,
    // backslash or line break; one of these would end or alter the string and could keep the whole
    // script from parsing.
    list += "\"" + std::string(origin) + "\"";
  }
  list += "]";
  std::string script(kScript);
  // 11 is the length of the placeholder, two underscores, seven letters and two underscores, so a
  // renamed placeholder needs the text and the number changed here along with the script. If the
  // name were not found, `find` would give npos and `replace` would throw std::out_of_range. Only
  // the first occurrence is replaced, which is enough while the script reads the list once into
  // `origins`.
  script.replace(script.find("__ORIGINS__"), 11, list);
  return script;
}

}  // namespace varnello::shell
