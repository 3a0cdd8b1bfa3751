/*
 * Plays the watcher side of the status-notifier tray protocol over GDBus and then acts as the host
 * that reads a registered item's menu and clicks on it. The constructor requests the bus name, and
 * the GLib callbacks fill in the connection, the object registration and the ownership flag as the
 * main loop turns. An incoming registration records the sender and object path that later outgoing
 * calls are addressed to. Reading the menu stores the menu's path, which a click needs, so the
 * order is register, read the menu, click.
 */
#include "tray_host.hpp"

namespace varnello::test {

namespace {

// GDBus checks incoming traffic against this description, so on_call sees only the two methods and
// on_get only the three read-only properties named here.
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
  // Returns at once; on_bus and on_acquired run later from the main loop, so owns_name() stays
  // false until it has turned. GDBus calls on_bus before it requests the name, so the object is
  // already exported when clients see the name appear.
  owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, &on_bus,
                          &on_acquired, nullptr, this, nullptr);
}

TrayHost::~TrayHost() {
  // Zero means on_bus has not registered an object, in which case there is nothing to withdraw.
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  g_bus_unown_name(owner_);
  g_dbus_node_info_unref(node_);
}

void TrayHost::on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* self = static_cast<TrayHost*>(data);
  self->connection_ = connection;
  // The null entry is the property setter, not needed because each property is read-only.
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
    self->item_sender_ = sender;
    // An item ":1.42" sending "/tray/a" is listed as ":1.42/tray/a" and reached at "/tray/a"; one
    // sending a bus name is listed under that name and reached at the default path. Calls go to
    // the sender either way, and the latest registration replaces the earlier target while items_
    // keeps them all.
    self->item_path_ = item && item[0] == '/' ? item : "/StatusNotifierItem";
    self->items_.push_back(full);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
  }
  // Host registrations also land here and get the same empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayHost::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                           gpointer data) {
  auto* self = static_cast<TrayHost*>(data);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder builder;
  // The explicit array type lets an empty list still build a valid value.
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& item : self->items_) g_variant_builder_add(&builder, "s", item.c_str());
  return g_variant_builder_end(&builder);
}

// Returns a reply the caller must unref, or null when the call fails or gets no answer within 5000
// ms.
GVariant* TrayHost::call(const std::string& bus, const std::string& path, const char* interface, const char* method,
                         GVariant* args, const Spin& spin) {
  struct Result {
    bool done = false;
    GVariant* value = nullptr;
  } result;
  g_dbus_connection_call(
      connection_, bus.c_str(), path.c_str(), interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer p) {
        auto* r = static_cast<Result*>(p);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), async, nullptr);
        r->done = true;
      },
      &result);
  // The callback writes into result on this stack frame, so the loop has to turn until done is
  // set.
  spin([&] { return result.done; });
  return result.value;
}

std::vector<TrayHost::MenuItem> TrayHost::menu(const Spin& spin) {
  std::vector<MenuItem> out;
  if (item_sender_.empty()) return out;
  GVariant* prop = call(item_sender_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), spin);
  if (!prop) return out;
  GVariant* boxed = nullptr;
  g_variant_get(prop, "(v)", &boxed);
  const std::string menu_path = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(prop);
  // Kept for click(), which returns false while this is empty.
  menu_path_ = menu_path;

  const gchar* no_properties[] = {nullptr};
  // Asks from the root (id 0) with unlimited depth (-1); the empty name list requests all
  // properties.
  GVariant* layout = call(item_sender_, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, no_properties), spin);
  if (!layout) return out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child_box = g_variant_get_child_value(children, i);
    // Each child arrives boxed in a variant, and only this first level is returned.
    GVariant* child = g_variant_get_variant(child_box);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
    const gchar* label = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    // The label points into props, so it is copied before the unref; an entry without one gets an
    // empty string.
    out.push_back({id, label ? label : ""});
    g_variant_unref(props);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(child_box);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return out;
}

bool TrayHost::click(int id, const Spin& spin) {
  if (menu_path_.empty()) return false;
  GVariant* reply = call(item_sender_, menu_path_, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), spin);
  // True means the item answered the event, not that its handler did anything.
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace varnello::test
