// Our own messages are Simplified Chinese, so a text with Han characters in it was written here
// (a damaged history file, a refused server call); one without comes from a library or is an
// internal word such as "cancelled", and the user is told the kind of failure instead.
#include "Shared/Model/FailureText.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/Json.h"
#include "Platform/Recognition/TextRecognizer.h"
#include "Shared/Model/ClipboardFailure.h"

#include <algorithm>
#include <new>

namespace tavrin {

namespace {

bool inUsersWords(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

} // namespace

QString failureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const std::exception& e) {
        const QString own = QString::fromUtf8(e.what());
        if (inUsersWords(own))
            return own;
        try {
            throw;
        } catch (const DecodeError&) {
            return QStringLiteral("数据格式无效，无法读取");
        } catch (const AuthenticationFailure&) {
            return QStringLiteral("数据未通过校验：已损坏或密钥不符");
        } catch (const CryptoError&) {
            return QStringLiteral("加密运算失败");
        } catch (const FileError&) {
            return QStringLiteral("文件读写失败");
        } catch (const TextRecognitionError&) {
            return QStringLiteral("无法识别图片中的文字");
        } catch (const CancellationError&) {
            return QStringLiteral("操作已取消");
        } catch (const std::bad_alloc&) {
            return QStringLiteral("内存不足，操作未完成");
        } catch (...) {
            return QStringLiteral("发生了未知错误。");
        }
    } catch (...) {
        return QStringLiteral("发生了未知错误。");
    }
}

QString failureDetail(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace tavrin
