// Adding pictures to the user's own picture collection, with the add-only permission the phone asks for.
#pragma once

#include <QImage>
#include <QUrl>

namespace tavrin {

class PhotoLibrary {
public:
    enum class Authorization { notDetermined, restricted, denied, authorized, limited };

    PhotoLibrary() = default;
    PhotoLibrary(const PhotoLibrary&) = delete;
    PhotoLibrary& operator=(const PhotoLibrary&) = delete;
    virtual ~PhotoLibrary() = default;

    // Whether pictures may be added; may ask the user the first time.
    virtual Authorization requestAddOnlyAuthorization() = 0;
    // Adds one picture and never replaces one; false when it was not added. Safe to call off the
    // main thread.
    virtual bool add(const QImage& image) = 0;
    // Where the user can change what stopped a save.
    virtual QUrl settingsUrl() const = 0;
};

} // namespace tavrin
