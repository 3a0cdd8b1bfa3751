// Driving the program from outside (test builds, behind the automation flag): WebKitWebDriver's
// sessions get the main window's view, and scripts run in a window's page report their result.
#include <fmt/format.h>

#include "shell/shell_impl.hpp"
#include "windows.hpp"

namespace varnello::shell {

using mt5_bridge_core::fail;

namespace {

// Hands the session the view that already exists instead of opening a new one; with no main window
// the answer is null.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  Window* main = self->by_label(desktop::kMainWindowLabel);
  return main ? main->view : nullptr;
}

}  // namespace

void Shell::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(desktop::kProductName).c_str());
  auto version = static_cast<Impl*>(data)->context->version;
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// `body` is the body of an async function, so it must `return` what it wants reported. With an
// unknown label `done` runs before this call returns; otherwise it runs later, from the main loop,
// with the result as JSON text or the failure's message.
void Shell::run_script(std::string_view label, std::string body, std::function<void(Result<std::string>)> done) {
  Window* w = impl_->by_label(label);
  if (!w) {
    done(fail(fmt::format("no window labelled {}", label)));
    return;
  }
  // A lambda used as a C callback can capture nothing, so `done` moves to the heap and travels as
  // the data pointer; the callback's unique_ptr frees it whether the script failed or not.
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
        // Undefined has no JSON text, so a script without `return` reports null, while one that
        // returns the string hi reports it with its quotes.
        std::string out = text ? text : "null";
        g_free(text);
        g_object_unref(value);
        (*callback)(std::move(out));
      },
      held);
}

}  // namespace varnello::shell
