// The ipc:// scheme: who may call (an application page in one of the shell's windows, by its
// Origin header and its web view's address), the call read from the request, the access table for
// the shell's own commands, and the answer finished on the GTK thread whichever thread gives it.
#include <algorithm>
#include <cctype>

#include "config/access_control.hpp"
#include "config/embedded_files.hpp"
#include "shell/shell_impl.hpp"
#include "shell/shell_log.hpp"

namespace varnello::shell {

bool is_local_origin(std::string_view origin) {
  return std::find(kLocalOrigins.begin(), kLocalOrigins.end(), origin) != kLocalOrigins.end();
}

bool url_in_local_origin(std::string_view url) {
  for (std::string_view origin : kLocalOrigins) {
    if (url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/') return true;
    if (url == origin) return true;
  }
  return false;
}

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

void Shell::Impl::on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Impl*>(data)->handle_ipc(request);
}

void Shell::Impl::handle_ipc(WebKitURISchemeRequest* request) {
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

}  // namespace varnello::shell
