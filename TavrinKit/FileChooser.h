// The state of the app's file dialog (TavrinFileDialog.qml draws it): the folder shown and its
// entries, the chosen files or the typed name, what the accept button says and whether it can be
// pressed, and the question before a save replaces a file.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

namespace tavrin {

class FileChooser : public QObject {
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    // Globs of the files shown, e.g. {"*.png"}; folders are always shown.
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
    // Added to a saved name that has no suffix of its own, e.g. "png".
    Q_PROPERTY(QString defaultSuffix READ defaultSuffix WRITE setDefaultSuffix NOTIFY modeChanged)
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    // The folder's own name ("Pictures"), or "/" for the root.
    Q_PROPERTY(QString folderTitle READ folderTitle NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    // Each: {name, path, folder, detail ("345.6 KB · 2025/1/1 12:00" for a file), selected}.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY selectionChanged)
    Q_PROPERTY(QString acceptTitle READ acceptTitle NOTIFY modeChanged)
    // Not empty while a save waits for the user to say whether an existing file may be replaced.
    Q_PROPERTY(QString replaceQuestion READ replaceQuestion NOTIFY replaceQuestionChanged)

public:
    // Upper case, as QML reads enumerations.
    enum class Mode { OpenFile, OpenFiles, SaveFile };
    Q_ENUM(Mode)

    explicit FileChooser(QObject* parent = nullptr);

    // Where the dialogs open: the user's Pictures folder, or the home folder without one.
    static QString picturesFolder();
    // "345.6 KB", "12 字节": sizes as the interface writes them.
    static QString sizeText(qint64 bytes);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    QStringList nameFilters() const { return nameFilters_; }
    void setNameFilters(const QStringList& filters);
    QString defaultSuffix() const { return defaultSuffix_; }
    void setDefaultSuffix(const QString& suffix);
    QString folder() const { return folder_; }
    QString folderTitle() const;
    bool canGoUp() const;
    QVariantList entries() const { return entries_; }
    QString fileName() const { return fileName_; }
    void setFileName(const QString& name);
    bool canAccept() const;
    QString acceptTitle() const;
    QString replaceQuestion() const { return replaceQuestion_; }

    // Each time the dialog opens: shows `folder` (a path or a file URL; Pictures when empty or gone)
    // with nothing chosen and, in a save, `suggestedName` in the name field.
    Q_INVOKABLE void start(const QUrl& folder = {}, const QString& suggestedName = {});
    Q_INVOKABLE void enter(const QString& path);
    Q_INVOKABLE void goUp();
    // A file's row: chosen (added or taken away when several may be chosen); in a save, its name
    // goes into the name field.
    Q_INVOKABLE void choose(const QString& path);
    // The accept button: emits accepted, or asks first when a save would replace a file.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void confirmReplace();
    Q_INVOKABLE void cancelReplace();

signals:
    void modeChanged();
    void nameFiltersChanged();
    void folderChanged();
    void entriesChanged();
    void fileNameChanged();
    void selectionChanged();
    void replaceQuestionChanged();
    // The chosen files (one for a save), as local file URLs.
    void accepted(const QList<QUrl>& files);

private:
    void list();
    // The file a save writes, or empty when the typed name cannot be one.
    QString saveTarget() const;
    void setReplaceQuestion(const QString& question);

    Mode mode_ = Mode::OpenFile;
    QStringList nameFilters_;
    QString defaultSuffix_;
    QString folder_;
    QVariantList entries_;
    QStringList selected_;
    QString fileName_;
    QString replaceQuestion_;
    QString pendingTarget_;
};

} // namespace tavrin
