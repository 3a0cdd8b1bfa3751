// Events to the pages: the outbox any thread adds to, its delivery on the GTK thread (one script
// per set of windows that take the same events), and the events held for a window the trader is
// not working in until its next delivery is due.
#include <algorithm>

#include "mt5_bridge_core/json/writer.hpp"
#include "shell/page_interface.hpp"
#include "shell/shell_impl.hpp"

namespace varnello::shell {

std::string json_string(std::string_view text) {
  std::string out;
  mt5_bridge_core::json::Writer w(out);
  w.string(text);
  return out;
}

void Window::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  last_delivery_us = g_get_monotonic_time();
}

void Window::deliver_held() {
  if (held_source) g_source_remove(held_source);
  held_source = 0;
  if (held.empty()) return;
  std::string script(kDeliverFunction);
  script += "([";
  script += held;
  script += "])";
  // What waited can be big once (a chart's history for every window): its room is given back
  // rather than kept by each window for the small events after it.
  std::string().swap(held);
  evaluate(script);
}

void Window::hold(std::string_view element) {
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

void Shell::Impl::enqueue(std::string_view event, std::string target, std::string_view payload) {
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

void Shell::Impl::deliver() {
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
void Shell::Impl::on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  if (!gtk_window_is_active(GTK_WINDOW(window))) return;
  const char* label = static_cast<const char*>(g_object_get_data(window, "varnello-label"));
  if (Window* w = label ? static_cast<Impl*>(data)->by_label(label) : nullptr) w->deliver_held();
}

void Shell::emit(std::string_view event, std::string payload_json) { impl_->enqueue(event, {}, payload_json); }

void Shell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  impl_->enqueue(event, std::string(label), payload_json);
}

void Shell::emit_text(std::string_view event, std::string_view text) {
  emit(event, json_string(text));
}

}  // namespace varnello::shell
