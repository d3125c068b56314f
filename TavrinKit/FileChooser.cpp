// Folders come first, then the files the filters take, each group by name; sizes and dates are
// written the Chinese way whatever the system's locale is, as every other text of the interface.
#include "TavrinKit/FileChooser.h"

#include "Platform/Photos/PicturesFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QVariantMap>
#include <utility>

namespace tavrin {

FileChooser::FileChooser(QObject* parent) : QObject(parent) {}

QString FileChooser::picturesFolder()
{
    const QString pictures = PicturesFolder::location();
    return QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

QString FileChooser::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" 字节");
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + QLatin1String(units[unit]);
}

void FileChooser::setMode(Mode mode)
{
    if (mode == mode_)
        return;
    mode_ = mode;
    selected_.clear();
    emit modeChanged();
    emit selectionChanged();
}

void FileChooser::setNameFilters(const QStringList& filters)
{
    if (filters == nameFilters_)
        return;
    nameFilters_ = filters;
    emit nameFiltersChanged();
    if (!folder_.isEmpty())
        list();
}

void FileChooser::setDefaultSuffix(const QString& suffix)
{
    QString bare = suffix;
    while (bare.startsWith(u'.'))
        bare.remove(0, 1);
    if (bare == defaultSuffix_)
        return;
    defaultSuffix_ = bare;
    emit modeChanged();
    emit selectionChanged();
}

QString FileChooser::folderTitle() const
{
    const QString name = QFileInfo(folder_).fileName();
    return name.isEmpty() ? folder_ : name;
}

bool FileChooser::canGoUp() const
{
    return !folder_.isEmpty() && !QDir(folder_).isRoot();
}

void FileChooser::setFileName(const QString& name)
{
    if (name == fileName_)
        return;
    fileName_ = name;
    emit fileNameChanged();
    emit selectionChanged();
}

bool FileChooser::canAccept() const
{
    if (mode_ == Mode::SaveFile)
        return !saveTarget().isEmpty();
    return !selected_.isEmpty();
}

QString FileChooser::acceptTitle() const
{
    return mode_ == Mode::SaveFile ? QStringLiteral("保存") : QStringLiteral("打开");
}

void FileChooser::start(const QUrl& folder, const QString& suggestedName)
{
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.path();
    folder_ = QDir::cleanPath(QFileInfo(!path.isEmpty() && QFileInfo(path).isDir() ? path : picturesFolder()).absoluteFilePath());
    selected_.clear();
    pendingTarget_.clear();
    setReplaceQuestion({});
    fileName_ = mode_ == Mode::SaveFile ? suggestedName : QString();
    emit folderChanged();
    emit fileNameChanged();
    list();
}

void FileChooser::enter(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return;
    folder_ = QDir::cleanPath(info.absoluteFilePath());
    selected_.clear();
    emit folderChanged();
    list();
}

void FileChooser::goUp()
{
    QDir dir(folder_);
    if (canGoUp() && dir.cdUp())
        enter(dir.absolutePath());
}

void FileChooser::choose(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return;
    switch (mode_) {
    case Mode::SaveFile:
        setFileName(info.fileName());
        return;
    case Mode::OpenFile:
        selected_ = {path};
        break;
    case Mode::OpenFiles:
        if (!selected_.removeOne(path))
            selected_.append(path);
        break;
    }
    list();
}

void FileChooser::accept()
{
    if (!canAccept())
        return;
    if (mode_ != Mode::SaveFile) {
        QList<QUrl> files;
        for (const QString& path : selected_)
            files.append(QUrl::fromLocalFile(path));
        emit accepted(files);
        return;
    }
    const QString target = saveTarget();
    const QFileInfo info(target);
    if (info.isDir()) {
        enter(target);
        setFileName({});
        return;
    }
    if (info.exists()) {
        pendingTarget_ = target;
        setReplaceQuestion(QStringLiteral("“%1”已存在，要替换它吗？").arg(info.fileName()));
        return;
    }
    emit accepted({QUrl::fromLocalFile(target)});
}

void FileChooser::confirmReplace()
{
    if (pendingTarget_.isEmpty())
        return;
    const QString target = std::exchange(pendingTarget_, {});
    setReplaceQuestion({});
    emit accepted({QUrl::fromLocalFile(target)});
}

void FileChooser::cancelReplace()
{
    pendingTarget_.clear();
    setReplaceQuestion({});
}

void FileChooser::list()
{
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    const QDir dir(folder_);
    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase | QDir::LocaleAware;
    QFileInfoList infos = dir.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot, order);
    infos += dir.entryInfoList(nameFilters_, QDir::Files, order);
    entries_.clear();
    for (const QFileInfo& info : infos) {
        const bool isFolder = info.isDir();
        entries_.append(QVariantMap{
            {QStringLiteral("name"), info.fileName()},
            {QStringLiteral("path"), info.absoluteFilePath()},
            {QStringLiteral("folder"), isFolder},
            {QStringLiteral("detail"), isFolder ? QString()
                                                : sizeText(info.size()) + QStringLiteral(" · ")
                                                      + chinese.toString(info.lastModified(), QStringLiteral("yyyy/M/d HH:mm"))},
            {QStringLiteral("selected"), selected_.contains(info.absoluteFilePath())},
        });
    }
    emit entriesChanged();
    emit selectionChanged();
}

QString FileChooser::saveTarget() const
{
    QString name = fileName_.trimmed();
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    if (!defaultSuffix_.isEmpty() && QFileInfo(name).suffix().isEmpty())
        name += u'.' + defaultSuffix_;
    return QDir(folder_).filePath(name);
}

void FileChooser::setReplaceQuestion(const QString& question)
{
    if (question == replaceQuestion_)
        return;
    replaceQuestion_ = question;
    emit replaceQuestionChanged();
}

} // namespace tavrin
