// Which input-method engine the session's ibus-daemon has active, as the daemon reports each change:
// how the app learns that the Tavrin keyboard came up or went away. Empty while no daemon answers.
#pragma once

#include <QObject>
#include <QString>

typedef struct _IBusBus IBusBus;
typedef struct _GCancellable GCancellable;

namespace tavrin {

class IBusEngineWatch final : public QObject {
    Q_OBJECT
public:
    explicit IBusEngineWatch(QObject* parent = nullptr);
    ~IBusEngineWatch() override;

    QString engine() const { return engine_; }

    // From the bus's callbacks.
    void busConnected();
    void setEngine(const QString& engine);

signals:
    void engineChanged();

private:
    IBusBus* bus_ = nullptr;
    // Ends a question to the daemon still under way when the watch goes.
    GCancellable* pending_ = nullptr;
    QString engine_;
};

} // namespace tavrin
