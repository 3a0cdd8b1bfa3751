#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "config/access_control.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "shell/page_interface.hpp"
#include "shell/shell_log.hpp"
#include "shell/tray.hpp"
#include "windows.hpp"

namespace varnello::shell {

namespace json = mt5_bridge_core::json;
using desktop::AppContext;
using desktop::WindowConfig;
using mt5_bridge_core::fail;

namespace {

#ifdef VARNELLO_DEV_SERVER
constexpr std::array<std::string_view, 2> kLocalOrigins{desktop::kAppOrigin, desktop::kDevServerOrigin};
#else
constexpr std::array<std::string_view, 1> kLocalOrigins{desktop::kAppOrigin};
#endif

bool is_local_origin(std::string_view origin) {
  return std::find(kLocalOrigins.begin(), kLocalOrigins.end(), origin) != kLocalOrigins.end();
}

// "app://localhost/x" belongs to the origin "app://localhost"; "app://localhost.evil/" does not.
bool url_in_local_origin(std::string_view url) {
  for (std::string_view origin : kLocalOrigins) {
    if (url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/') return true;
    if (url == origin) return true;
  }
  return false;
}

void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type, GBytes* body,
            SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Headers given here replace the response's own, Content-Type included.
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

std::string json_string(std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.string(text);
  return out;
}

GBytes* bytes_of(std::string text) {
  auto* held = new std::string(std::move(text));
  return g_bytes_new_with_free_func(held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                                    held);
}

}  // namespace

// ---- answering a request ------------------------------------------------------------------------

namespace {

// A request waiting for its answer; the answer may come from any thread.
struct PendingRequest {
  WebKitURISchemeRequest* request = nullptr;  // owned reference
  std::string origin;                         // the checked origin of the calling page

  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  PendingRequest(WebKitURISchemeRequest* r, std::string o)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), origin(std::move(o)) {}
  ~PendingRequest() {
    // The last reference may go on any thread; hand the unref to the GTK thread.
    g_main_context_invoke(nullptr, [](gpointer p) -> gboolean { g_object_unref(p); return G_SOURCE_REMOVE; }, request);
  }

  void finish_later(guint status, std::string content_type, std::string body) {
    struct Pending {
      WebKitURISchemeRequest* request;
      std::string origin;
      guint status;
      std::string content_type;
      std::string body;
    };
    auto* job = new Pending{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), origin, status,
                            std::move(content_type), std::move(body)};
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
          SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
          // A page to ipc:// is cross-origin; without this the page cannot read the answer.
          soup_message_headers_append(headers, "Access-Control-Allow-Origin", pending->origin.c_str());
          GBytes* bytes = bytes_of(std::move(pending->body));
          finish(pending->request, pending->status, pending->content_type, bytes, headers);
          g_bytes_unref(bytes);
          g_object_unref(pending->request);
          return G_SOURCE_REMOVE;
        },
        job);
  }
};

// The responder of one request: the answer becomes the response (the responder answers once).
desktop::ipc::Responder responder_for(WebKitURISchemeRequest* request, std::string origin) {
  auto pending = std::make_shared<PendingRequest>(request, std::move(origin));
  return desktop::ipc::Responder([pending](desktop::ipc::Answer answer) {
    using Kind = desktop::ipc::Answer::Kind;
    switch (answer.kind) {
      case Kind::json: pending->finish_later(200, "application/json", std::move(answer.text)); break;
      case Kind::bytes:
        pending->finish_later(200, "application/octet-stream", std::string(answer.bytes.begin(), answer.bytes.end()));
        break;
      case Kind::error: pending->finish_later(400, "text/plain; charset=utf-8", std::move(answer.text)); break;
    }
  });
}

}  // namespace

// ---- Shell internals --------------------------------------------------------------------------

namespace {

// Deliveries run above GTK's redraw (GDK_PRIORITY_REDRAW) so that a quote never waits for the
// windows to paint, below input, and level with the dispatches by which WebKit hands the GTK thread
// its web processes' messages (rendered frames among them), so that the two take turns: a
// delivery is ready at nearly every turn. At the default priority, above those, quotes reached the
// page a little sooner with sixteen chart windows open, but once stalled for half a second.
constexpr int kDeliveryPriority = G_PRIORITY_HIGH_IDLE;

struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> listeners;
  bool allow_foreign_load = false;
  // Events for a window the trader is not working in wait for the next delivery due (see
  // `WindowConfig::unfocused_delivery_gap`): without a GPU each delivery that changes the page costs
  // the GTK thread a copy of the rendered frame, and each delivery a message to the web process.
  gint64 unfocused_gap_us = 0;
  std::string held;  // the waiting elements, comma-separated, oldest first
  gint64 last_delivery_us = 0;  // 0: none yet
  guint held_source = 0;  // the timeout that delivers `held`, 0 when none is posted

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (held_source) g_source_remove(held_source);
  }

  bool waits() const { return unfocused_gap_us > 0 && !gtk_window_is_active(window); }

  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    last_delivery_us = g_get_monotonic_time();
  }

  void deliver_held() {
    if (held_source) g_source_remove(held_source);
    held_source = 0;
    if (held.empty()) return;
    std::string script(kDeliverFunction);
    script += "([";
    script += held;
    script += "])";
    held.clear();
    evaluate(script);
  }

  void hold(std::string_view element) {
    if (!held.empty()) held += ',';
    held += element;
    if (held_source) return;
    const gint64 due_us = last_delivery_us == 0 ? 0 : last_delivery_us + unfocused_gap_us - g_get_monotonic_time();
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max<gint64>(0, due_us) / 1000));
    g_source_set_priority(source, kDeliveryPriority);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Window*>(p);
          self->held_source = 0;
          self->deliver_held();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    held_source = g_source_attach(source, nullptr);
    g_source_unref(source);
  }
};

}  // namespace

// An event on its way to the pages: its name, the window it is for (empty: every window) and
// its element of a delivery, `["name",payload]`, written by the thread that emits it.
struct QueuedEvent {
  std::string name;
  std::string target;
  std::string element;
};

// Events emitted since the GTK thread last delivered. Any thread adds to it; the first event of
// a burst posts the one delivery that takes them all, so a stream of quotes costs the GTK thread
// one wake-up per turn, not one per quote.
struct Outbox {
  std::mutex mutex;
  std::vector<QueuedEvent> events;
  guint source = 0;  // the posted delivery, 0 when none is
};

struct Shell::Impl {
  ShellOptions options;
  const AppContext* context = nullptr;
  CommandHandler* handler = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string page_script;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::uint64_t next_listener_id = 1;
  std::unique_ptr<Tray> tray;
  std::optional<int> exit_code;
  bool in_main_loop = false;
  // Quitting: the pages still to close before the loop ends, and the time-out that ends it anyway.
  std::optional<std::size_t> pages_closing;
  guint quit_timeout = 0;
  bool automation = false;
  json::Parser parser;
  Outbox outbox;

  ~Impl() {
    {
      std::lock_guard lock(outbox.mutex);
      if (outbox.source) g_source_remove(outbox.source);
      outbox.source = 0;
    }
    for (auto& [label, w] : windows) {
      g_signal_handlers_disconnect_by_data(w->window, this);
      g_signal_handlers_disconnect_by_data(w->view, this);
      gtk_widget_destroy(GTK_WIDGET(w->window));
    }
    windows.clear();
    tray.reset();
    if (content) g_object_unref(content);
    if (web_context) g_object_unref(web_context);
  }

  Window* by_label(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  Window* by_view(WebKitWebView* view) const {
    for (const auto& [label, w] : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }

  // ---- serving the interface ----
  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::array<std::string_view, 1> scripts{self->page_script};
    auto served = desktop::serve_file(*self->context->files, path ? path : "", scripts);
    if (!served) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->policy) soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    GBytes* body = bytes_of(std::move(served->content));
    finish(request, 200, served->media_type, body, headers);
    g_bytes_unref(body);
  }

  // ---- IPC ----
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->handle_ipc(request);
  }

  void handle_ipc(WebKitURISchemeRequest* request) {
    // Who is asking: one of our windows, showing an application page, with an application Origin.
    // CORS would only hide the answer, never stop the command, so this check is the guard.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    Window* window = view ? by_view(view) : nullptr;
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = request_headers ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!window || !origin || !is_local_origin(origin) || !page || !url_in_local_origin(page)) {
      shell_log()->warn("refused an IPC request from {} (page {})", origin ? origin : "no origin", page ? page : "none");
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      GBytes* body = bytes_of("IPC request refused: not from an application page");
      finish(request, 403, "text/plain; charset=utf-8", body, headers);
      g_bytes_unref(body);
      return;
    }

    desktop::ipc::Invoke ipc;
    const char* path = webkit_uri_scheme_request_get_path(request);
    ipc.command = desktop::percent_decode(path && *path == '/' ? path + 1 : (path ? path : ""));
    ipc.window_label = window->label;

    const char* content_type = soup_message_headers_get_one(request_headers, "Content-Type");
    ipc.raw = content_type && std::string_view(content_type).starts_with("application/octet-stream");
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, request_headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string lower(name);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.starts_with("x-")) ipc.headers.push_back({std::move(lower), value});
    }
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
      std::array<char, 65536> chunk;
      gssize n;
      while ((n = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, nullptr)) > 0)
        ipc.body.append(chunk.data(), static_cast<std::size_t>(n));
      g_object_unref(stream);
    }
    if (!ipc.raw && ipc.body.empty()) ipc.body = "{}";

    desktop::ipc::Responder reply = responder_for(request, origin);
    if (ipc.command.starts_with("plugin:")) {
      const desktop::PageOrigin page_origin{.local = true, .url = page};
      if (desktop::access_lookup(ipc.command, window->label, window->label, page_origin).empty()) {
        reply.error(desktop::not_allowed_message(ipc.command));
        return;
      }
      run_shell_command(*window, ipc, reply);
      return;
    }
    if (!handler) {
      reply.error(desktop::ipc::command_not_found(ipc.command));
      return;
    }
    handler->handle(std::move(ipc), std::move(reply));
  }

  // The shell's own commands.
  void run_shell_command(Window& window, const desktop::ipc::Invoke& ipc, desktop::ipc::Responder& reply) {
    auto args = parser.parse(ipc.raw ? std::string_view("{}") : std::string_view(ipc.body));
    if (!args) {
      reply.error(fmt::format("invalid arguments of {}: {}", ipc.command, args.error().message));
      return;
    }
    auto result = shell_command(window, ipc.command, *args);
    if (result)
      reply.json(std::move(*result));
    else
      reply.error(std::move(result.error().message));
  }

  Result<std::string> shell_command(Window& window, std::string_view command, json::Value args) {
    auto text = [](std::string_view s) { return json_string(s); };
    if (command == "plugin:app|name") return text(desktop::kProductName);
    if (command == "plugin:app|version") return text(desktop::kVersion);
    if (command == "plugin:app|identifier") return text(desktop::kIdentifier);

    if (command == "plugin:event|listen") {
      std::string event;
      MT5_TRY(json::read_fields(args, std::array{json::FieldSpec{"event", json::Presence::required}}, "listen arguments",
                                [&](std::size_t, json::Value v) { return json::read_value(v, event); }));
      MT5_TRY(check_event_name(event));
      const std::uint64_t id = next_listener_id++;
      window.listeners[event].push_back(id);
      return std::to_string(id);
    }
    if (command == "plugin:event|unlisten") {
      std::string event;
      std::int64_t id = 0;
      MT5_TRY(json::read_fields(args,
                                std::array{json::FieldSpec{"event", json::Presence::required},
                                           json::FieldSpec{"eventId", json::Presence::required}},
                                "unlisten arguments", [&](std::size_t i, json::Value v) {
                                  return i == 0 ? json::read_value(v, event) : json::read_value(v, id);
                                }));
      if (auto it = window.listeners.find(event); it != window.listeners.end()) {
        std::erase(it->second, static_cast<std::uint64_t>(id));
        if (it->second.empty()) window.listeners.erase(it);
      }
      return std::string("null");
    }
    if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
      const bool to = command == "plugin:event|emit_to";
      std::string target, event, payload = "null";
      MT5_TRY(json::read_fields(args,
                                std::array{json::FieldSpec{"target", to ? json::Presence::required : json::Presence::optional},
                                           json::FieldSpec{"event", json::Presence::required},
                                           json::FieldSpec{"payload", json::Presence::optional}},
                                "emit arguments", [&](std::size_t i, json::Value v) -> Status {
                                  if (i == 0) return to ? json::read_value(v, target) : Status{};
                                  if (i == 1) return json::read_value(v, event);
                                  payload = simdjson::minify(v.raw());
                                  return {};
                                }));
      MT5_TRY(check_event_name(event));
      enqueue(event, to ? target : std::string(), payload);
      return std::string("null");
    }
    if (command == "plugin:window|set_title") {
      std::string title;
      MT5_TRY(json::read_fields(args, std::array{json::FieldSpec{"title", json::Presence::required}},
                                "set_title arguments", [&](std::size_t, json::Value v) { return json::read_value(v, title); }));
      gtk_window_set_title(window.window, title.c_str());
      return std::string("null");
    }
    if (command == "plugin:resources|close") {
      std::int64_t rid = 0;
      MT5_TRY(json::read_fields(args, std::array{json::FieldSpec{"rid", json::Presence::required}}, "close arguments",
                                [&](std::size_t, json::Value v) { return json::read_value(v, rid); }));
      // The shell hands out no resources, so no id names one.
      return fail(fmt::format("resource id {} is invalid", rid));
    }
    return fail(desktop::ipc::command_not_found(command));
  }

  static Status check_event_name(std::string_view event) {
    if (event.empty()) return fail("the event name is empty");
    return {};
  }

  // ---- events ----
  // From any thread. An empty `target` is every window.
  void enqueue(std::string_view event, std::string target, std::string_view payload) {
    std::string element;
    element.reserve(payload.size() + event.size() + 8);
    element += '[';
    element += json_string(event);
    element += ',';
    element += payload;
    element += ']';
    std::lock_guard lock(outbox.mutex);
    outbox.events.push_back({std::string(event), std::move(target), std::move(element)});
    if (outbox.source) return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, kDeliveryPriority);
    g_source_set_callback(
        source, [](gpointer p) -> gboolean { static_cast<Impl*>(p)->deliver(); return G_SOURCE_REMOVE; }, this,
        nullptr);
    outbox.source = g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  // On the GTK thread: everything emitted since the last delivery, one script per window.
  void deliver() {
    std::vector<QueuedEvent> events;
    {
      std::lock_guard lock(outbox.mutex);
      events.swap(outbox.events);
      outbox.source = 0;
    }
    // Windows that take the same events share one script.
    std::vector<std::pair<std::vector<bool>, std::string>> scripts;
    for (auto& [label, w] : windows) {
      std::vector<bool> takes(events.size());
      bool any = false;
      for (std::size_t i = 0; i < events.size(); ++i) {
        const QueuedEvent& e = events[i];
        takes[i] = (e.target.empty() || e.target == label) && w->listeners.contains(e.name);
        any = any || takes[i];
      }
      if (!any) continue;
      if (w->waits()) {
        for (std::size_t i = 0; i < events.size(); ++i)
          if (takes[i]) w->hold(events[i].element);
        continue;
      }
      w->deliver_held();
      auto it = std::find_if(scripts.begin(), scripts.end(), [&](const auto& s) { return s.first == takes; });
      if (it == scripts.end()) {
        std::string script(kDeliverFunction);
        script += "([";
        bool first = true;
        for (std::size_t i = 0; i < events.size(); ++i) {
          if (!takes[i]) continue;
          if (!first) script += ',';
          first = false;
          script += events[i].element;
        }
        script += "])";
        it = scripts.insert(scripts.end(), {std::move(takes), std::move(script)});
      }
      w->evaluate(it->second);
    }
  }

  // A window the trader turns to takes what waited for it at once.
  static void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
    if (!gtk_window_is_active(GTK_WINDOW(window))) return;
    const char* label = static_cast<const char*>(g_object_get_data(window, "varnello-label"));
    if (Window* w = label ? static_cast<Impl*>(data)->by_label(label) : nullptr) w->deliver_held();
  }

  // ---- windows ----
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "varnello-label"));
    if (!label || std::string_view(label) != desktop::kMainWindowLabel) return FALSE;
    // Hidden, the main window comes back only through the tray; with no tray host nothing could
    // bring it back, so closing it quits as the tray's Quit does.
    if (self->tray && self->tray->connected()) {
      gtk_widget_hide(widget);
    } else {
      shell_log()->info("no tray host shows the icon: closing the main window quits");
      self->quit(0);
    }
    return TRUE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "varnello-label"));
    if (!label) return;
    auto it = self->windows.find(std::string_view(label));
    if (it == self->windows.end()) return;
    g_signal_handlers_disconnect_by_data(it->second->view, self);
    self->windows.erase(it);
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    Window* window = self->by_view(view);
    if (window && window->allow_foreign_load) {
      window->allow_foreign_load = false;
      return FALSE;
    }
    if (uri && url_in_local_origin(uri)) return FALSE;
    shell_log()->info("denied navigation to {}", uri ? uri : "?");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The web view asks to close (automation ending its session): treat it as the close button.
  static void on_view_close(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->pages_closing) {
      if (*self->pages_closing > 0 && --*self->pages_closing == 0) self->end_main_loop();
      return;
    }
    if (Window* w = self->by_view(view)) gtk_window_close(w->window);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // A new document has no listeners yet; forget those of the one it replaced.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (Window* w = static_cast<Impl*>(data)->by_view(view)) {
      w->listeners.clear();
      w->held.clear();
    }
  }

  Status open(const WindowConfig& config) {
    if (by_label(config.label)) return fail(fmt::format("a window labelled {} is already open", config.label));
    auto w = std::make_unique<Window>();
    w->label = config.label;
    w->unfocused_gap_us = std::chrono::duration_cast<std::chrono::microseconds>(config.unfocused_delivery_gap).count();

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
#ifdef VARNELLO_TEST_BUILD
    // Page console output in test logs.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                           content, "settings", settings, "is-controlled-by-automation",
                                           automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = GTK_WINDOW(window);
    g_object_set_data_full(G_OBJECT(window), "varnello-label", g_strdup(config.label.c_str()), g_free);
    gtk_window_set_title(w->window, config.title.c_str());
    gtk_window_set_default_size(w->window, config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(w->window, config.resizable);
    gtk_window_set_decorated(w->window, config.decorations);
    gtk_window_set_deletable(w->window, config.closable);
    gtk_window_set_keep_above(w->window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(w->window, config.skip_taskbar);
    gtk_window_set_accept_focus(w->window, TRUE);
    gtk_window_set_focus_on_map(w->window, config.focus);
    const auto& icon = desktop::default_icon_rgba();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, desktop::kIconSize,
                                                 desktop::kIconSize, desktop::kIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(w->window, pixbuf);
    g_object_unref(pixbuf);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), this);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), this);

    const std::string url = fmt::format("{}/{}", base_origin(), config.url);
    webkit_web_view_load_uri(w->view, url.c_str());
    if (config.maximized) gtk_window_maximize(w->window);
    if (config.fullscreen) gtk_window_fullscreen(w->window);
    if (config.visible) gtk_widget_show_all(window);
    windows.emplace(config.label, std::move(w));
    return {};
  }

  static std::string_view base_origin() {
#ifdef VARNELLO_DEV_SERVER
    return desktop::kDevServerOrigin;
#else
    return desktop::kAppOrigin;
#endif
  }

  // Each page first runs its unload handlers (a drawing whose write waits for its timer is written
  // there); the loop ends once every page has closed, or after a short wait for one that hangs.
  void quit(int code) {
    exit_code = code;
    if (!in_main_loop || pages_closing) return;
    pages_closing = windows.size();
    if (windows.empty()) return end_main_loop();
    for (auto& [label, w] : windows) webkit_web_view_try_close(w->view);
    quit_timeout = g_timeout_add(
        kUnloadWaitMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->quit_timeout = 0;
          self->end_main_loop();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  static constexpr guint kUnloadWaitMs = 2000;

  void end_main_loop() {
    if (quit_timeout) g_source_remove(quit_timeout);
    quit_timeout = 0;
    if (in_main_loop) gtk_main_quit();
  }

  // ---- automation ----
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Window* main = self->by_label(desktop::kMainWindowLabel);
    return main ? main->view : nullptr;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(desktop::kProductName).c_str());
    auto version = static_cast<Impl*>(data)->context->version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }
};

// ---- Shell ------------------------------------------------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

Result<std::unique_ptr<Shell>> Shell::create(ShellOptions options) {
  if (!options.context || !options.context->files) return fail("the shell needs the application context");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
  // Without a GPU render node, WebKit's DMA-BUF renderer draws through software GL in both the web
  // and the UI process: slower to first paint and about twice the memory per window of its
  // shared-memory path. A setting the user made wins.
  if (!has_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The interface is dark, but GTK draws the web view's own pop-ups (a select's list, context
  // menus) in the desktop's theme, white on most desktops, unless the dark variant is asked for.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->context = options.context;
  impl->handler = options.handler;
#ifdef VARNELLO_TEST_BUILD
  impl->automation = options.automation;
#endif

  std::filesystem::path data_dir, cache_dir;
  if (options.web_data_dir) {
    data_dir = *options.web_data_dir / "data";
    cache_dir = *options.web_data_dir / "cache";
  } else {
    data_dir = std::filesystem::path(g_get_user_data_dir()) / desktop::kIdentifier / "webview";
    cache_dir = std::filesystem::path(g_get_user_cache_dir()) / desktop::kIdentifier / "webview";
  }
  for (const auto& dir : {data_dir, cache_dir})
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
      return fail(fmt::format("cannot create the folder {}: {}", dir.string(), g_strerror(errno)));

  // One context for every window: local storage, its events and IndexedDB are shared between them.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(impl->web_context, std::string(desktop::kAppScheme).c_str(),
                                         &Impl::on_app_request, impl.get(), nullptr);
  webkit_web_context_register_uri_scheme(impl->web_context, std::string(desktop::kIpcScheme).c_str(),
                                         &Impl::on_ipc_request, impl.get(), nullptr);
  // The app scheme behaves as a secure origin with its own storage; ipc stays a plain scheme
  // (registering it as local breaks every fetch to it).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(desktop::kAppScheme).c_str());
  if (impl->automation) {
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), impl.get());
  }

  impl->page_script = page_interface_script(kLocalOrigins);
  impl->content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(impl->page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl->content, script);
  webkit_user_script_unref(script);

  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::set_handler(CommandHandler* handler) { impl_->handler = handler; }

Status Shell::open_window(const WindowConfig& config) { return impl_->open(config); }

bool Shell::has_window(std::string_view label) const { return impl_->by_label(label) != nullptr; }

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : impl_->windows) labels.push_back(label);
  return labels;
}

bool Shell::is_visible(std::string_view label) const {
  Window* w = impl_->by_label(label);
  return w && gtk_widget_get_visible(GTK_WIDGET(w->window));
}

std::string Shell::title(std::string_view label) const {
  Window* w = impl_->by_label(label);
  const char* t = w ? gtk_window_get_title(w->window) : nullptr;
  return t ? t : "";
}

void Shell::focus_window(std::string_view label) {
  Window* w = impl_->by_label(label);
  if (!w) return;
  gtk_window_deiconify(w->window);
  gtk_widget_show(GTK_WIDGET(w->window));
  gtk_window_present(w->window);
}

void Shell::request_close(std::string_view label) {
  if (Window* w = impl_->by_label(label)) gtk_window_close(w->window);
}

void Shell::emit(std::string_view event, std::string payload_json) { impl_->enqueue(event, {}, payload_json); }

void Shell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  impl_->enqueue(event, std::string(label), payload_json);
}

void Shell::emit_text(std::string_view event, std::string_view text) {
  emit(event, json_string(text));
}

Status Shell::build_tray() {
  if (impl_->tray) return {};
  Impl* impl = impl_.get();
  MT5_TRY_ASSIGN(impl->tray, Tray::create(TrayActions{
                                 .show = [this] { focus_window(desktop::kMainWindowLabel); },
                                 .quit = [impl] { impl->quit(0); },
                             }));
  return {};
}

bool Shell::tray_connected() const { return impl_->tray && impl_->tray->connected(); }

int Shell::run() {
  if (impl_->exit_code) return *impl_->exit_code;
  // A session's log-out (SIGTERM) and Ctrl+C (SIGINT) end the program as the tray's Quit does,
  // handled on the main loop. Once it has ended, a second signal ends the process at once.
  const auto on_signal = +[](gpointer data) -> gboolean {
    shell_log()->info("quit signal received: quitting");
    static_cast<Impl*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
  };
  const std::array<guint, 2> signal_sources{g_unix_signal_add(SIGTERM, on_signal, impl_.get()),
                                            g_unix_signal_add(SIGINT, on_signal, impl_.get())};
  impl_->in_main_loop = true;
  gtk_main();
  impl_->in_main_loop = false;
  for (const guint source : signal_sources) g_source_remove(source);
  return impl_->exit_code.value_or(0);
}

void Shell::quit(int exit_code) { impl_->quit(exit_code); }

std::optional<int> Shell::exit_requested() const { return impl_->exit_code; }

void Shell::post(std::function<void()> fn) {
  auto* held = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void Shell::run_script(std::string_view label, std::string body, std::function<void(Result<std::string>)> done) {
  Window* w = impl_->by_label(label);
  if (!w) {
    done(fail(fmt::format("no window labelled {}", label)));
    return;
  }
  auto* held = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(Result<std::string>)>> callback(
            static_cast<std::function<void(Result<std::string>)>*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "script failed";
          if (error) g_error_free(error);
          (*callback)(fail(std::move(message)));
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        std::string out = text ? text : "null";
        g_free(text);
        g_object_unref(value);
        (*callback)(std::move(out));
      },
      held);
}

bool Shell::iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool expired = false;
  const guint timer = g_timeout_add(static_cast<guint>(timeout.count()), [](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

#ifdef VARNELLO_TEST_BUILD
void Shell::load_foreign_page_for_test(std::string_view label, std::string_view html, std::string_view base_uri) {
  Window* w = impl_->by_label(label);
  if (!w) return;
  w->allow_foreign_load = true;
  webkit_web_view_load_html(w->view, std::string(html).c_str(), std::string(base_uri).c_str());
}
#endif

}  // namespace varnello::shell
