#include "tray_host.hpp"

namespace varnello::test {

namespace {

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

}  // namespace

TrayHost::TrayHost() {
  node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, &on_bus,
                          &on_acquired, nullptr, this, nullptr);
}

TrayHost::~TrayHost() {
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  g_bus_unown_name(owner_);
  g_dbus_node_info_unref(node_);
}

void TrayHost::on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* self = static_cast<TrayHost*>(data);
  self->connection_ = connection;
  static const GDBusInterfaceVTable vtable{&on_call, &on_get, nullptr, {}};
  self->registration_ = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher",
                                                          self->node_->interfaces[0], &vtable, self, nullptr, nullptr);
}

void TrayHost::on_acquired(GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayHost*>(data)->owned_ = true; }

void TrayHost::on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<TrayHost*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    // Items register by object path; the watcher names them by the sender's bus name.
    std::string full = item && item[0] == '/' ? std::string(sender) + item : std::string(item ? item : "");
    self->items_.push_back(full);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayHost::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                           gpointer data) {
  auto* self = static_cast<TrayHost*>(data);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& item : self->items_) g_variant_builder_add(&builder, "s", item.c_str());
  return g_variant_builder_end(&builder);
}

}  // namespace varnello::test
