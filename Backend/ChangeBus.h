// Tells the relay about every committed change it must announce; emitted only after the transaction commits.
#pragma once

#include "Backend/Change.h"

#include <QObject>

namespace tavrin {

class ChangeBus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void announce(const Change& change) { emit changed(change); }

signals:
    void changed(const tavrin::Change& change);
};

} // namespace tavrin
