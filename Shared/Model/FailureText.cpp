#include "Shared/Model/FailureText.h"

#include "Shared/Model/ClipboardFailure.h"

namespace tavrin {

QString failureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace tavrin
