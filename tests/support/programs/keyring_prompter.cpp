// Stands in for the desktop's password prompter on a private session bus, where no window can
// open: it owns NAME and answers each prompt the keyring daemon begins the way a user might.
//
//   keyring_prompter NAME dismiss   close every prompt at once, as a user pressing Cancel
//   keyring_prompter NAME silent    accept every prompt and never answer, as a user who walked away
//
// It prints "ready" once it owns NAME and exits when the bus goes away.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char prompterPath[] = "/org/gnome/keyring/Prompter";
constexpr char callbackInterface[] = "org.gnome.keyring.internal.Prompter.Callback";

constexpr char introspection[] = R"(<node>
  <interface name='org.gnome.keyring.internal.Prompter'>
    <method name='BeginPrompting'><arg type='o' name='callback' direction='in'/></method>
    <method name='PerformPrompt'>
      <arg type='o' name='callback' direction='in'/>
      <arg type='s' name='type' direction='in'/>
      <arg type='a{sv}' name='properties' direction='in'/>
      <arg type='s' name='exchange' direction='in'/>
    </method>
    <method name='StopPrompting'><arg type='o' name='callback' direction='in'/></method>
  </interface>
</node>)";

bool silent = false;
GMainLoop* loop = nullptr;

void closePrompt(GDBusConnection* bus, const gchar* sender, const gchar* callback)
{
    g_dbus_connection_call(bus, sender, callback, callbackInterface, "PromptDone", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
}

void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer)
{
    const gchar* callback = nullptr;
    g_variant_get_child(parameters, 0, "&o", &callback);
    gchar* path = g_strdup(callback);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!silent && std::strcmp(method, "StopPrompting") != 0)
        closePrompt(bus, sender, path);
    g_free(path);
}

void onAcquired(GDBusConnection*, const gchar*, gpointer)
{
    std::puts("ready");
    std::fflush(stdout);
}

void onLost(GDBusConnection*, const gchar*, gpointer)
{
    g_main_loop_quit(loop);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "dismiss") != 0 && std::strcmp(argv[2], "silent") != 0)) {
        std::fprintf(stderr, "usage: keyring_prompter NAME dismiss|silent\n");
        return 2;
    }
    silent = std::strcmp(argv[2], "silent") == 0;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, prompterPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE, onAcquired, onLost, nullptr, nullptr);
    g_signal_connect_swapped(bus, "closed", G_CALLBACK(g_main_loop_quit), loop);
    g_main_loop_run(loop);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    return 0;
}
