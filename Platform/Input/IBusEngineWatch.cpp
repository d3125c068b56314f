// Listens to the daemon's global-engine signal; a daemon that starts later is picked up when the
// bus connects to it.
#include "Platform/Input/IBusEngineWatch.h"

// glib's headers use "signals" as a name, and Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <ibus.h>
#pragma pop_macro("signals")

namespace tavrin {

IBusEngineWatch::IBusEngineWatch(QObject* parent) : QObject(parent)
{
    ibus_init();
    pending_ = g_cancellable_new();
    bus_ = ibus_bus_new();
    g_signal_connect(bus_, "connected", G_CALLBACK(+[](IBusBus*, gpointer self) { static_cast<IBusEngineWatch*>(self)->busConnected(); }),
                     this);
    g_signal_connect(bus_, "disconnected",
                     G_CALLBACK(+[](IBusBus*, gpointer self) { static_cast<IBusEngineWatch*>(self)->setEngine(QString()); }), this);
    g_signal_connect(bus_, "global-engine-changed", G_CALLBACK(+[](IBusBus*, gchar* name, gpointer self) {
                         static_cast<IBusEngineWatch*>(self)->setEngine(QString::fromUtf8(name));
                     }),
                     this);
    if (ibus_bus_is_connected(bus_))
        busConnected();
}

IBusEngineWatch::~IBusEngineWatch()
{
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
    g_signal_handlers_disconnect_by_data(bus_, this);
    g_object_unref(bus_);
}

void IBusEngineWatch::busConnected()
{
    ibus_bus_set_watch_ibus_signal(bus_, TRUE);
    // Asked without blocking; a daemon with no engine chosen yet answers with an error, which
    // means none.
    ibus_bus_get_global_engine_async(bus_, -1, pending_, +[](GObject* bus, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        IBusEngineDesc* global = ibus_bus_get_global_engine_async_finish(IBUS_BUS(bus), result, &error);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        if (cancelled)
            return; // the watch is gone
        QString name;
        if (global) {
            name = QString::fromUtf8(ibus_engine_desc_get_name(global));
            g_object_unref(global);
        }
        static_cast<IBusEngineWatch*>(self)->setEngine(name);
    }, this);
}

void IBusEngineWatch::setEngine(const QString& engine)
{
    if (engine == engine_)
        return;
    engine_ = engine;
    emit engineChanged();
}

} // namespace tavrin
