// This computer's system by name: what the distribution's os-release calls it, never the phone's.
#include "Platform/System/OperatingSystem.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tavrin;

// Reads the distribution's own name from `/etc/os-release` and expects `OperatingSystem` to report
// the same text; a machine without the file skips the test.
TEST(OperatingSystem, NamesTheSystemAsItsDistributionDoes)
{
    QFile release(QStringLiteral("/etc/os-release"));
    if (!release.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no /etc/os-release here";
    // The multiline option lets `^` match at each line start. The capture stops at a quote or line
    // end, so quoted and bare values both come out without quotes.
    const auto m = QRegularExpression(QStringLiteral("^PRETTY_NAME=\"?([^\"\\n]*)"), QRegularExpression::MultilineOption)
                       .match(QString::fromUtf8(release.readAll()));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(OperatingSystem::prettyName(), m.captured(1));
    EXPECT_FALSE(OperatingSystem::prettyName().contains(QStringLiteral("iOS")));
    EXPECT_EQ(OperatingSystem::family(), QStringLiteral("Linux"));
}
