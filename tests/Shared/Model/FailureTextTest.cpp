// What a screen shows for each kind of failure: our own words as they are, and for a library's
// English (the JSON parser's, OpenSSL's, a file or socket call's) a Chinese text of its kind.
#include "Platform/Core/CancellationError.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/Json.h"
#include "Platform/Recognition/TextRecognizer.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"

#include <gtest/gtest.h>
#include <functional>
#include <new>

namespace tavrin {
namespace {

// Throws each kind of failure, catches it as an exception_ptr and passes that to both functions:
// failureText must give the text for the screen, failureDetail the text for the log. The pointer
// keeps the thrown type, on which both results depend.
TEST(FailureTextTest, OwnWordsAsTheyStandAndALibrarysByItsKind)
{
    struct Case {
        const char* name;
        // Has to throw; a case that returns normally leaves the pointer null and ends the test at
        // the assertion.
        std::function<void()> fail;
        const char* shown;
    };
    // The type alone does not settle the shown text. FileError appears twice: the English "cannot
    // open /tmp/x" becomes the general file message, while the Chinese text about a full disk is
    // shown unchanged. A new message meant for the user must therefore be written in Chinese to
    // get through.
    const std::vector<Case> cases{
        {"a failure for the user", [] { throw ClipboardFailure("内容无法读取"); }, "内容无法读取"},
        {"the JSON parser's own message", [] { (void)Json::parse("invalid JSON text"); }, "数据格式无效，无法读取"},
        {"a decoding error in our words", [] { throw DecodeError("“history”已损坏，无法读取；文件未被改动。"); },
         "“history”已损坏，无法读取；文件未被改动。"},
        {"nlohmann's type error", [] { (void)json("text").get<int>(); }, "发生了未知错误。"},
        {"a tag that does not verify", [] { throw AuthenticationFailure(); }, "数据未通过校验：已损坏或密钥不符"},
        {"the crypto library", [] { throw CryptoError("invalid P-256 public key"); }, "加密运算失败"},
        {"a file call in English", [] { throw FileError(QStringLiteral("cannot open /tmp/x")); }, "文件读写失败"},
        {"a file call in our words", [] { throw FileError(QStringLiteral("磁盘空间已满，无法写入“x”。")); },
         "磁盘空间已满，无法写入“x”。"},
        {"text recognition", [] { throw TextRecognitionError("image could not be decoded"); }, "无法识别图片中的文字"},
        {"a cancellation", [] { throw CancellationError(); }, "操作已取消"},
        {"out of memory", [] { throw std::bad_alloc(); }, "内存不足，操作未完成"},
        {"any other exception", [] { throw std::runtime_error("socket: connection refused"); }, "发生了未知错误。"},
        {"not an exception at all", [] { throw 42; }, "发生了未知错误。"},
    };
    for (const Case& c : cases) {
        std::exception_ptr error;
        try {
            c.fail();
        } catch (...) {
            // Catching everything is needed for the last case, which throws an int.
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(failureText(error), QString::fromUtf8(c.shown)) << c.name;
        // The log keeps the failure's own words, whoever wrote them.
        try {
            // Rethrown to get the type back. Handlers are tried in order, so ClipboardFailure is
            // compared through errorDescription() before the general handler can use what().
            std::rethrow_exception(error);
        } catch (const ClipboardFailure& f) {
            EXPECT_EQ(failureDetail(error), f.errorDescription()) << c.name;
        } catch (const std::exception& e) {
            EXPECT_EQ(failureDetail(error), QString::fromUtf8(e.what())) << c.name;
        } catch (...) {
            // A thrown value such as 42 carries no message, so the log gets a fixed word.
            EXPECT_EQ(failureDetail(error), QStringLiteral("unknown")) << c.name;
        }
    }
}

} // namespace
} // namespace tavrin
