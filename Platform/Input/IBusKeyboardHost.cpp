// Adapts IBus's engine object to the keyboard host: one GObject engine type whose virtual methods
// call back into the one host of the process.
#include "Platform/Input/IBusKeyboardHost.h"

#include "Platform/Core/Log.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

// glib's headers use "signals" as a name, and Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <ibus.h>
#pragma pop_macro("signals")

Q_LOGGING_CATEGORY(lcKeyboardHost, "Keyboard")

namespace {

tavrin::IBusKeyboardHost* processHost = nullptr;

struct TavrinEngine {
    IBusEngine parent;
};
struct TavrinEngineClass {
    IBusEngineClass parent;
};

GType tavrinEngineType();

void focusIn(IBusEngine* engine)
{
    if (processHost)
        processHost->engineFocused(engine, true);
}
void focusOut(IBusEngine* engine)
{
    if (processHost)
        processHost->engineFocused(engine, false);
}
void enable(IBusEngine* engine)
{
    if (processHost)
        processHost->engineEnabled(engine, true);
}
void disable(IBusEngine* engine)
{
    if (processHost)
        processHost->engineEnabled(engine, false);
}
void contentType(IBusEngine* engine, guint purpose, guint hints)
{
    if (processHost)
        processHost->engineContentType(engine, purpose, hints);
}
// The daemon hands on the cursor a program reports in screen coordinates; a program that knows only
// its window's (on Wayland) tells the panel, not the engine.
void cursorLocation(IBusEngine* engine, gint x, gint y, gint w, gint h)
{
    if (processHost)
        processHost->engineCursor(engine, QRect(x, y, w, h));
}
// Every key goes on to the program as it came; the keyboard has no character keys.
gboolean processKey(IBusEngine*, guint, guint, guint) { return FALSE; }

IBusObjectClass* parentObjectClass = nullptr;

void destroy(IBusObject* object)
{
    if (processHost)
        processHost->engineGone(reinterpret_cast<IBusEngine*>(object));
    parentObjectClass->destroy(object);
}

void classInit(gpointer klass, gpointer)
{
    auto* engineClass = static_cast<IBusEngineClass*>(klass);
    engineClass->focus_in = focusIn;
    engineClass->focus_out = focusOut;
    engineClass->enable = enable;
    engineClass->disable = disable;
    engineClass->set_content_type = contentType;
    engineClass->set_cursor_location = cursorLocation;
    engineClass->process_key_event = processKey;
    parentObjectClass = static_cast<IBusObjectClass*>(g_type_class_peek_parent(klass));
    static_cast<IBusObjectClass*>(klass)->destroy = destroy;
}

GType tavrinEngineType()
{
    static const GType type = [] {
        GTypeInfo info {};
        info.class_size = sizeof(TavrinEngineClass);
        info.class_init = classInit;
        info.instance_size = sizeof(TavrinEngine);
        return g_type_register_static(IBUS_TYPE_ENGINE, "TavrinEngine", &info, GTypeFlags(0));
    }();
    return type;
}

QByteArray utf8(const QString& text) { return text.toUtf8(); }

} // namespace

namespace tavrin {

IBusKeyboardHost::IBusKeyboardHost(Options options, QObject* parent)
    : KeyboardHost(parent), options_(std::move(options))
{
}

IBusKeyboardHost::~IBusKeyboardHost()
{
    if (processHost == this)
        processHost = nullptr;
    if (factory_)
        g_object_unref(factory_);
    if (bus_)
        g_object_unref(bus_);
}

bool IBusKeyboardHost::start(QString* error)
{
    ibus_init();
    bus_ = ibus_bus_new();
    if (!ibus_bus_is_connected(bus_)) {
        if (error)
            *error = QStringLiteral("no ibus-daemon on this session");
        return false;
    }
    processHost = this;
    g_signal_connect(bus_, "disconnected", G_CALLBACK(+[](IBusBus*, gpointer self) {
                         QMetaObject::invokeMethod(static_cast<IBusKeyboardHost*>(self), "disconnected", Qt::QueuedConnection);
                     }), this);
    if (IBusEngineDesc* global = ibus_bus_get_global_engine(bus_)) {
        const QString name = QString::fromUtf8(ibus_engine_desc_get_name(global));
        if (name != engineName)
            previousEngine_ = name;
        g_object_unref(global);
    }
    factory_ = ibus_factory_new(ibus_bus_get_connection(bus_));
    ibus_factory_add_engine(factory_, utf8(engineName).constData(), tavrinEngineType());
    bool offered = false;
    if (options_.launchedByDaemon) {
        offered = ibus_bus_request_name(bus_, utf8(componentName).constData(), 0) != 0;
    } else {
        IBusComponent* component = ibus_component_new(utf8(componentName).constData(), "Tavrin 剪贴板键盘", "1.0", "",
                                                      "Tavrin", "", "", "tavrin");
        IBusEngineDesc* description = ibus_engine_desc_new(utf8(engineName).constData(), "Tavrin", "插入验证码和剪贴板记录",
                                                           "zh_CN", "", "Tavrin", "", "default");
        ibus_component_add_engine(component, description);
        offered = ibus_bus_register_component(bus_, component);
        g_object_unref(component);
    }
    if (!offered && error)
        *error = QStringLiteral("ibus-daemon refused the engine");
    qCInfo(lcKeyboardHost).noquote() << Log::line("keyboard_engine", {{"registered", Log::flag(offered)}});
    return offered;
}

void IBusKeyboardHost::insertText(const QString& text)
{
    // A line feed is committed as text like any other: a forwarded Return would let the program
    // send or submit, and the keyboard never does either.
    if (!current_ || text.isEmpty())
        return;
    ibus_engine_commit_text(current_, ibus_text_new_from_string(utf8(text).constData()));
}

void IBusKeyboardHost::deleteBackward()
{
    if (!current_)
        return;
    if (current_->client_capabilities & IBUS_CAP_SURROUNDING_TEXT)
        ibus_engine_delete_surrounding_text(current_, -1, 1);
    else
        forwardKey(IBUS_KEY_BackSpace, 14);
}

void IBusKeyboardHost::forwardKey(unsigned keyval, unsigned keycode)
{
    ibus_engine_forward_key_event(current_, keyval, keycode, 0);
    ibus_engine_forward_key_event(current_, keyval, keycode, IBUS_RELEASE_MASK);
}

bool IBusKeyboardHost::hasFullAccess() const { return fullAccess_; }

void IBusKeyboardHost::dismiss()
{
    setVisible(false);
    if (bus_)
        ibus_bus_set_global_engine(bus_, utf8(previousEngine_.isEmpty() ? fallbackEngine : previousEngine_).constData());
}

void IBusKeyboardHost::engineFocused(IBusEngine* engine, bool focused)
{
    engineEnabled(engine, focused);
}

void IBusKeyboardHost::engineEnabled(IBusEngine* engine, bool enabled)
{
    if (enabled) {
        if (engine != current_) {
            // The cursor belongs to the field: a newly focused one starts from what it last told.
            const IBusRectangle& area = engine->cursor_area;
            cursor_ = area.x || area.y || area.width || area.height ? std::optional(QRect(area.x, area.y, area.width, area.height))
                                                                    : std::nullopt;
        }
        current_ = engine;
        setVisible(true);
    } else if (engine == current_) {
        setVisible(false);
    }
}

void IBusKeyboardHost::engineCursor(IBusEngine* engine, QRect cursor)
{
    if (engine != current_ || cursor == cursor_)
        return;
    cursor_ = cursor;
    QMetaObject::invokeMethod(this, &KeyboardHost::cursorMoved, Qt::QueuedConnection);
}

void IBusKeyboardHost::engineContentType(IBusEngine* engine, unsigned purpose, unsigned)
{
    if (engine != current_)
        return;
    // IBus names what a field holds, not what its return key does; a web address field is the one
    // whose return key means "go".
    returnKey_ = purpose == IBUS_INPUT_PURPOSE_URL ? int(ReturnKey::go) : int(ReturnKey::defaultKey);
    QMetaObject::invokeMethod(this, &KeyboardHost::textDidChange, Qt::QueuedConnection);
}

void IBusKeyboardHost::engineGone(IBusEngine* engine)
{
    if (engine != current_)
        return;
    current_ = nullptr;
    cursor_.reset();
    setVisible(false);
}

void IBusKeyboardHost::setVisible(bool visible)
{
    if (visible == visible_)
        return;
    visible_ = visible;
    // Asked once per showing: the polls that follow must not touch the keychain for it.
    if (visible)
        fullAccess_ = !options_.fullAccess || options_.fullAccess();
    qCInfo(lcKeyboardHost).noquote() << Log::line("keyboard_host", {{"shown", Log::flag(visible)}});
    // Signalled after the engine call returns: a commit made inside focus-in would be dropped.
    QMetaObject::invokeMethod(this, visible ? &KeyboardHost::shown : &KeyboardHost::hidden, Qt::QueuedConnection);
}

} // namespace tavrin
