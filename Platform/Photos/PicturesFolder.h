// The desktop's photo library: the user's Pictures folder. Adding writes a new PNG beside the ones
// there; a folder that cannot be written stands for a refused permission.
#pragma once

#include "Platform/Photos/PhotoLibrary.h"

#include <QString>

namespace tavrin {

class PicturesFolder final : public PhotoLibrary {
public:
    explicit PicturesFolder(QString folder);
    // The XDG Pictures folder (or the home folder when the desktop names none), as the
    // environment names it now.
    static QString location();
    // That folder, as it was when first asked for.
    static PicturesFolder& system();

    const QString& folder() const { return folder_; }

    // authorized when the folder exists (made when missing) and can be written; denied when file
    // permissions forbid it; restricted on a read-only file system or a folder that cannot be made.
    Authorization requestAddOnlyAuthorization() override;
    // "Tavrin <date> <time>.png", with " 2", " 3"… until the name is free.
    bool add(const QImage& image) override;
    QUrl settingsUrl() const override;

private:
    QString folder_;
};

} // namespace tavrin
