// The import sheet's view model: photos picked in the file dialog and text typed or pasted become
// records of the shared history, which is then read back and handed to the list that opened the sheet.
#pragma once

#include "Shared/Model/Clip.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

namespace tavrin {

class Clock;

class ImportView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool loadingPhotos READ loadingPhotos NOTIFY loadingPhotosChanged)
    Q_PROPERTY(QString photoProgress READ photoProgress NOTIFY photoProgressChanged)
    // Empty while there is no message to show under the picker.
    Q_PROPERTY(QString importMessage READ importMessage NOTIFY importMessageChanged)
    Q_PROPERTY(bool hasImportMessage READ hasImportMessage NOTIFY importMessageChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)
    // Covers "取消", the picker and closing the sheet by any other way.
    Q_PROPERTY(bool canClose READ canClose NOTIFY loadingPhotosChanged)
    Q_PROPERTY(int maxPhotos READ maxPhotos CONSTANT)

public:
    static constexpr int photoLimit = 20;
    static inline const QString textSource = QStringLiteral("手动导入");

    // `reloaded` receives the whole history as read back from the store after an import: the caller
    // shows it, and must not write it back as an edit of its own.
    explicit ImportView(std::function<void(std::vector<Clip>)> reloaded, Clock& clock, QObject* parent = nullptr);
    ~ImportView() override;

    QString text() const { return m_text; }
    void setText(const QString& text);
    bool loadingPhotos() const { return m_loadingPhotos; }
    QString photoProgress() const { return m_photoProgress; }
    QString importMessage() const { return m_importMessage.value_or(QString()); }
    bool hasImportMessage() const { return m_importMessage.has_value(); }
    std::optional<QString> importMessageValue() const { return m_importMessage; }
    bool canAdd() const;
    bool canClose() const { return !m_loadingPhotos; }
    int maxPhotos() const { return photoLimit; }

    // The picker's new selection, in the order the dialog hands it over; an empty one starts nothing.
    Q_INVOKABLE void importPhotos(const QList<QUrl>& files);
    // The paste button: every plain text on the clipboard, joined by line feeds, replaces the editor.
    Q_INVOKABLE void paste();
    // "添加": stores the trimmed text as one record and closes the sheet, or shows why not.
    Q_INVOKABLE void add();
    // "取消".
    Q_INVOKABLE void cancel();

signals:
    void textChanged();
    void loadingPhotosChanged();
    void photoProgressChanged();
    void importMessageChanged();
    void canAddChanged();
    void dismissRequested();
    // After the last photo of an import was handled, once its message is set.
    void photoImportFinished();

private:
    void setLoadingPhotos(bool loading);
    void setPhotoProgress(const QString& progress);
    void setImportMessage(const std::optional<QString>& message);
    void convertNext();
    void converted(std::optional<Clip> record);
    void finishPhotos();

    std::function<void(std::vector<Clip>)> m_reloaded;
    Clock& m_clock;
    QString m_text;
    bool m_loadingPhotos = false;
    QString m_photoProgress;
    std::optional<QString> m_importMessage;

    // The running photo import.
    QList<QUrl> m_pending;
    qsizetype m_position = 0;
    std::vector<Clip> m_newRecords;
    int m_failures = 0;
};

} // namespace tavrin
