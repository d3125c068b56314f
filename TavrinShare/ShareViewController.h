// The share program's one screen as a view model: the explanation, "添加" that imports up to 20
// attachments one after another into the shared history, "取消" at any time, and the summary with
// "关闭" when some were not added. It ends the program through `finished` with its exit status.
#pragma once

#include "Shared/Model/Clip.h"
#include "TavrinShare/ShareAttachment.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QMimeData;

namespace tavrin {

class Clock;

class ShareViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)
    Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)
    Q_PROPERTY(bool showsClose READ showsClose NOTIFY showsCloseChanged)

public:
    static constexpr qsizetype attachmentLimit = 20;
    // What is read of one text representation at most; past it the attachment fails unread.
    static constexpr qsizetype textReadLimit = 64 * 1024 * 1024;
    static inline const QString source = QStringLiteral("系统分享");
    static inline const QString explanation = QStringLiteral("文字、链接和照片会保存到本机，与 App 和键盘共用。");
    static inline const QString limitMessage = QStringLiteral("没有可导入的内容，或超过一次 20 条的限制。");

    // Exit statuses: everything added or the user cancelled; some attachments were not added.
    static constexpr int completedStatus = 0;
    static constexpr int incompleteStatus = 1;

    ShareViewController(ShareInput input, Clock& clock, QObject* parent = nullptr);
    ~ShareViewController() override;

    QString title() const { return QStringLiteral("添加到剪贴板"); }
    QString status() const { return m_status; }
    bool canAdd() const { return m_canAdd; }
    bool importing() const { return m_importing; }
    bool showsClose() const { return m_showsClose; }

    // "添加": ignored while a run is going on or once one has started.
    Q_INVOKABLE void importItems();
    // "取消": ends the program at once; what was stored stays.
    Q_INVOKABLE void cancel();
    // "关闭" after a run with failures.
    Q_INVOKABLE void close();
    // Whether a drop would be taken now, and taking it: its items join the list before "添加".
    bool acceptsDrop() const { return m_canAdd && !m_importing && !m_ended; }
    void drop(const QMimeData& data);

signals:
    void statusChanged();
    void canAddChanged();
    void importingChanged();
    void showsCloseChanged();
    // Emitted once; the program exits with this status.
    void finished(int status);

private:
    struct Prepared;
    static Prepared prepare(const ShareAttachment& attachment);
    void next();
    void prepared(Prepared result);
    void finishRun();
    void end(int status, const char* reason);
    void setStatus(const QString& status);
    void setCanAdd(bool value);
    void setImporting(bool value);

    ShareInput m_input;
    Clock& m_clock;
    QString m_status = explanation;
    bool m_canAdd = true;
    bool m_importing = false;
    bool m_showsClose = false;
    bool m_ended = false;
    int m_runs = 0;
    // The running import.
    std::size_t m_position = 0;
    int m_added = 0;
    QStringList m_failures;
};

} // namespace tavrin
