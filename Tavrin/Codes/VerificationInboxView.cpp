// A copied code goes on the clipboard as plain text without the own-copy marker; the clipboard state
// is then remembered in the history so the next scan does not take the code in as a clip.
#include "Tavrin/Codes/VerificationInboxView.h"

#include "Platform/Pasteboard/Pasteboard.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "TavrinKit/AccountToast.h"
#include "Shared/Model/FailureText.h"

#include <QVariantMap>
#include <cmath>

namespace tavrin {

// Filters an inbox snapshot into visible rows and acts on them by id. render() is the only place
// that replaces the snapshot and the visible list; the ticker merely prompts bindings to ask for
// countdown texts again. remove() and clearAll() write to the store and leave the rows alone, so a
// row disappears only when the owner renders again.
VerificationInboxView::VerificationInboxView(AccountToastPresenter& toast, Clock& clock, QObject* parent)
    : QObject(parent), toast_(toast), clock_(clock), ticker_(clock, [this] { emit tickChanged(); })
{
}

VerificationInboxView::~VerificationInboxView() = default;

void VerificationInboxView::render(const QString& query, const std::optional<QString>& sourceDevice,
                                   const QString& localDeviceID, const VerificationInboxStore::State& state,
                                   bool embedded)
{
    query_ = query;
    sourceDevice_ = sourceDevice;
    localDeviceID_ = localDeviceID;
    state_ = state;
    embedded_ = embedded;
    // Validity is judged at this moment only. A code that expires later keeps its row until the
    // next render().
    visible_ = VerificationCode::visible(state_.records, QStringLiteral("验证码"), query_, sourceDevice_,
                                         localDeviceID_, clock_.now());
    emit rowsChanged();
    // With no rows there is no countdown to refresh, so the ticker runs only while the list is
    // non-empty.
    ticker_.setRunning(!visible_.empty());
}

QVariantList VerificationInboxView::rows() const
{
    QVariantList out;
    for (const VerificationCode& code : visible_) {
        out.append(QVariantMap{
            {QStringLiteral("id"), code.id},
            {QStringLiteral("code"), code.code},
            {QStringLiteral("service"), code.service},
            {QStringLiteral("summary"), code.sourceSummary()},
            {QStringLiteral("symbol"), code.source == VerificationCode::emailSource ? QStringLiteral("envelope")
                                                                                    : QStringLiteral("message")},
            {QStringLiteral("accessibilityLabel"),
             code.service + QStringLiteral("，验证码 ") + code.code + QStringLiteral("，点击复制")},
        });
    }
    return out;
}

QString VerificationInboxView::placeholderDescription() const
{
    return sourceDevice_ ? QStringLiteral("当前设备筛选下没有有效验证码。")
                         : QStringLiteral("添加邮箱或设置短信自动化后，验证码会显示在这里。");
}

QString VerificationInboxView::countdownText(Date expiresAt, Date now)
{
    // Rounding up keeps the last partial second visible: 12.2 s left gives 13, 0.3 gives 1, and -5
    // is raised to 0.
    const double left = std::ceil(expiresAt.secondsSince(now));
    return QString::number(std::max<long long>(0, static_cast<long long>(left))) + QStringLiteral(" 秒");
}

QString VerificationInboxView::countdown(const QString& id) const
{
    const VerificationCode* code = find(id);
    // An id that is no longer visible compares two equal dates, which gives 0 seconds.
    return code ? countdownText(code->expiresAt, clock_.now()) : countdownText(Date(), Date());
}

void VerificationInboxView::copy(const QString& id)
{
    const VerificationCode* code = find(id);
    if (!code)
        return;
    // The row may have outlived its code since the last render(), so validity is checked again
    // before copying.
    if (!code->isValid(clock_.now())) {
        toast_.show(QStringLiteral("验证码已过期"), true);
        return;
    }
    Pasteboard::general().setItems({{{Pasteboard::plainTextType, code->code.toUtf8()}}});
    // Must come after setItems(), because it is the clipboard state holding the code that has to
    // be remembered.
    CaptureService::suppressCurrentPasteboard();
    toast_.show(QStringLiteral("验证码已复制"));
}

void VerificationInboxView::remove(const QString& id)
{
    try {
        VerificationInboxStore::remove(id, clock_.now());
        toast_.show(QStringLiteral("验证码已删除"));
    } catch (...) {
        toast_.show(failureText(std::current_exception()), true);
    }
}

void VerificationInboxView::clearAll()
{
    try {
        VerificationInboxStore::clear(clock_.now());
        toast_.show(QStringLiteral("验证码已清除，正在同步"));
    } catch (...) {
        toast_.show(failureText(std::current_exception()), true);
    }
}

// The pointer refers into visible_, so it is good only until render() replaces that list.
const VerificationCode* VerificationInboxView::find(const QString& id) const
{
    for (const VerificationCode& code : visible_) {
        if (code.id == id)
            return &code;
    }
    return nullptr;
}

} // namespace tavrin
