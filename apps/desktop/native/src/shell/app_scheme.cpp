// The app:// scheme: the embedded interface's files, served from memory with the configured
// Content-Security-Policy; and the finishing of a scheme request, which the ipc:// answers share.
#include <string>

#include "shell/shell_impl.hpp"

namespace varnello::shell {

// Borrows `body` but takes over `headers`: the stream holds its own reference to the bytes, so
// callers drop theirs afterwards, while the response becomes the owner of the headers and callers
// must not unref them.
void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type, GBytes* body,
            SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // A string_view need not end in a null byte, and both C calls that take the type read up to one.
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Headers given here replace the response's own, Content-Type included.
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

GBytes* bytes_of(std::string text) {
  // The GBytes points into this heap string without copying it, and the free function deletes the
  // string with the last reference. The address is taken after the move because a short text can
  // lie inside the string object itself.
  auto* held = new std::string(std::move(text));
  return g_bytes_new_with_free_func(held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                                    held);
}

void Shell::Impl::on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::array<std::string_view, 1> scripts{self->page_script};
  auto served = desktop::serve_file(*self->context->files, path ? path : "", scripts);
  if (!served) {
    // A file that cannot be served ends as a failed load, not as a response with a 404 status. The
    // call only borrows the error, so it is freed here.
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

}  // namespace varnello::shell
