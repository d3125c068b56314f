// The detail sheet's view model for one record: its header, the editable copy of its text, the
// information panel, group switches, text and image actions, the message banner, the deep-link
// image action, deletion and the zoomed picture.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipGroup.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/ClipboardRoute.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class PhotoLibrary;
class TextRecognizer;

class ClipDetail : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isImage READ isImage CONSTANT)
    Q_PROPERTY(bool isLink READ isLink CONSTANT)
    Q_PROPERTY(QString formatLabel READ formatLabel CONSTANT)
    Q_PROPERTY(QString favoriteLabel READ favoriteLabel CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    // "首行 N 字" for text and link records; empty for images.
    Q_PROPERTY(QString firstLineCount READ firstLineCount CONSTANT)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QString webLink READ webLinkText NOTIFY draftChanged)
    Q_PROPERTY(bool showsLinkNotice READ showsLinkNotice NOTIFY draftChanged)
    // The picture as a file the screen can draw; empty when it cannot be read.
    Q_PROPERTY(QUrl imageSource READ imageSource CONSTANT)
    Q_PROPERTY(QString bodyNote READ bodyNote CONSTANT)
    // Each: {title, value, note, symbol, iconName, localDevice}.
    Q_PROPERTY(QVariantList informationRows READ informationRows CONSTANT)
    Q_PROPERTY(QString sizeTitle READ sizeTitle CONSTANT)
    Q_PROPERTY(double minimumZoom READ minimumZoom CONSTANT)
    Q_PROPERTY(double maximumZoom READ maximumZoom CONSTANT)
    Q_PROPERTY(QString sizeValue READ sizeValue NOTIFY draftChanged)
    // Each: {id, name, on}.
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
    // Each: {key, symbol, iconName, accessibilityLabel, busy, destructive, enabled}.
    Q_PROPERTY(QVariantList actions READ actions NOTIFY actionsChanged)
    Q_PROPERTY(int actionDiameter READ actionDiameter CONSTANT)
    Q_PROPERTY(int actionSpacing READ actionSpacing CONSTANT)
    Q_PROPERTY(bool hasToast READ hasToast NOTIFY toastChanged)
    Q_PROPERTY(QString toastMessage READ toastMessage NOTIFY toastChanged)
    Q_PROPERTY(bool toastIsError READ toastIsError NOTIFY toastChanged)
    Q_PROPERTY(bool photoPermissionDenied READ photoPermissionDenied NOTIFY toastChanged)
    Q_PROPERTY(bool confirmDelete READ confirmDelete NOTIFY presentationChanged)
    // Which record the delete question is about.
    Q_PROPERTY(QString deleteNote READ deleteNote CONSTANT)
    Q_PROPERTY(bool zoomImage READ zoomImage NOTIFY presentationChanged)
    // The share sheet (a save-as dialog here) is open for the picture.
    Q_PROPERTY(bool sharing READ sharing NOTIFY presentationChanged)
    // The name the share dialog suggests: the title without path separators, as PNG.
    Q_PROPERTY(QString shareFileName READ shareFileName CONSTANT)

public:
    static constexpr double toastSeconds = 3;
    static constexpr double initialActionDelaySeconds = 0.4;
    static constexpr qsizetype webLinkMaxBytes = 16'384;
    static constexpr int titleLength = 48;
    // The zoomed picture is never smaller than fitted nor larger than six times that.
    static constexpr double minimumZoomScale = 1;
    static constexpr double maximumZoomScale = 6;

    // What the screen reaches beyond the store. Each must outlive every operation the screen started
    // (a recognition or a save may finish after the screen has gone).
    struct Services {
        Clock& clock;
        TextRecognizer& recognizer;
        PhotoLibrary& photos;
        // Hands a URL to the desktop; false when nothing took it.
        std::function<bool(const QUrl&)> openURL;
    };
    // The process's clock, text recognition, Pictures folder and desktop URL handler.
    static Services systemServices();

    struct InformationRow {
        QString title;
        QString value;
        std::optional<QString> note;
        std::optional<QString> symbol;
        bool operator==(const InformationRow&) const = default;
    };
    struct Toast {
        QUuid id;
        QString message;
        bool isError = false;
    };

    // `onDelete` is called when the user confirms the delete question; the caller removes the record.
    ClipDetail(Clip clip, std::optional<ClipboardRoute::ImageAction> initialImageAction, std::function<void()> onDelete,
               Services services, QObject* parent = nullptr);
    ~ClipDetail() override;

    const Clip& clip() const { return m_clip; }
    bool isImage() const { return m_clip.kind == Clip::Kind::image; }
    bool isLink() const { return m_clip.kind == Clip::Kind::link; }
    QString formatLabel() const { return m_formatLabel; }
    QString favoriteLabel() const;
    QString title() const;
    QString firstLineCount() const;
    // clip.text up to its first line break, trimmed.
    QString firstLine() const;
    QString draft() const { return m_draft; }
    void setDraft(const QString& draft);
    // An http or https address made from the current draft, or nothing.
    std::optional<QUrl> webLink() const;
    QString webLinkText() const;
    bool showsLinkNotice() const;
    QUrl imageSource() const { return m_imageSource; }
    QString bodyNote() const;
    std::vector<InformationRow> information() const;
    QVariantList informationRows() const;
    QString sizeTitle() const;
    QString sizeValue() const;
    QList<ClipGroup> groupList() const { return m_groups; }
    QSet<QUuid> selectedGroups() const { return m_selectedGroups; }
    QVariantList groups() const;
    QVariantList actions() const;
    int actionDiameter() const;
    double minimumZoom() const { return minimumZoomScale; }
    double maximumZoom() const { return maximumZoomScale; }
    int actionSpacing() const { return isImage() ? 12 : 16; }
    bool hasToast() const { return m_toast.has_value(); }
    std::optional<Toast> toast() const { return m_toast; }
    QString toastMessage() const { return m_toast ? m_toast->message : QString(); }
    bool toastIsError() const { return m_toast && m_toast->isError; }
    bool photoPermissionDenied() const { return m_photoPermissionDenied; }
    bool confirmDelete() const { return m_confirmDelete; }
    QString deleteNote() const { return ClipPresentation::deletionNote(title()); }
    bool zoomImage() const { return m_zoomImage; }
    bool sharing() const { return m_sharedImage.has_value(); }
    QString shareFileName() const;
    bool copied() const { return m_copied; }
    bool recognizing() const { return m_recognizing; }
    bool savingPhoto() const { return m_savingPhoto; }
    bool handledInitialAction() const { return m_handledInitialAction; }

    // Each time the screen is shown: reads the groups and the record's membership, then runs the
    // deep link's image action once.
    Q_INVOKABLE void load();
    Q_INVOKABLE void setGroup(const QString& id, bool on);
    // Runs the action of `actions` with that key.
    Q_INVOKABLE void trigger(const QString& key);
    Q_INVOKABLE void copy();
    Q_INVOKABLE void openLink();
    Q_INVOKABLE void requestDelete();
    Q_INVOKABLE void confirmDeletion();
    Q_INVOKABLE void cancelDeletion();
    Q_INVOKABLE void share();
    // The share dialog's answer: the chosen file gets the picture as PNG.
    Q_INVOKABLE void shareTo(const QUrl& file);
    Q_INVOKABLE void endShare();
    Q_INVOKABLE void save();
    Q_INVOKABLE void copyRecognizedText();
    Q_INVOKABLE void openZoom();
    Q_INVOKABLE void closeZoom();
    // The banner's "设置".
    Q_INVOKABLE void openSettings();
    // "完成".
    Q_INVOKABLE void done();

signals:
    void draftChanged();
    void groupsChanged();
    void actionsChanged();
    void toastChanged();
    void presentationChanged();
    void dismissRequested();
    // A save or a recognition has shown its outcome.
    void operationFinished();

private:
    void showToast(const QString& message, bool isError);
    void savePhoto(const QImage& image);
    void runInitialAction();
    QString eventID() const;

    Clip m_clip;
    std::optional<ClipboardRoute::ImageAction> m_initialImageAction;
    std::function<void()> m_onDelete;
    Services m_services;
    QString m_formatLabel;
    QUrl m_imageSource;
    std::optional<ClipPresentation::ImageInformation> m_imageInformation;

    QString m_draft;
    std::optional<QImage> m_sharedImage;
    bool m_handledInitialAction = false;
    bool m_copied = false;
    bool m_confirmDelete = false;
    bool m_recognizing = false;
    std::optional<Toast> m_toast;
    bool m_zoomImage = false;
    QList<ClipGroup> m_groups;
    QSet<QUuid> m_selectedGroups;
    bool m_savingPhoto = false;
    bool m_photoPermissionDenied = false;

    std::unique_ptr<Clock::Alarm> m_toastTimer;
    std::unique_ptr<Clock::Alarm> m_initialActionTimer;
};

} // namespace tavrin
