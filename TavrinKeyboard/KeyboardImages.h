// Serves "image://keyboard/thumbnail/<record id>" and "image://keyboard/full/<record id>" to the
// panel: a record's upright picture, small for its row or whole for the detail overlay.
#pragma once

#include <QQuickImageProvider>

namespace tavrin {

class KeyboardViewController;

class KeyboardImages : public QQuickImageProvider {
public:
    explicit KeyboardImages(const KeyboardViewController& controller);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    const KeyboardViewController& controller_;
};

} // namespace tavrin
