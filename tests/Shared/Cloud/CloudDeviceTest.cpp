// Order and system line of the account's devices.
#include "Shared/Cloud/CloudDevice.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Builds small device lists and single devices, then checks their order, the system line shown for
// them and their equality. The order cases are compared as short text labels, which keeps the
// tables readable and makes devices with equal ids distinguishable by name.
CloudDevice device(const QString& id, const QString& name = QString())
{
    return CloudDevice(id, name, "iOS", "iphone");
}

// Gives the bare id when the name is empty, else id and name: "a" named "2" becomes `a/2`.
QStringList idsAndNames(const QList<CloudDevice>& devices)
{
    QStringList out;
    for (const CloudDevice& d : devices)
        out << (d.name().isEmpty() ? d.id() : d.id() + "/" + d.name());
    return out;
}

TEST(CloudDeviceTest, orderedPutsTheLocalDeviceFirstThenSortsStablyById)
{
    struct Case {
        QList<CloudDevice> input;
        QString local;
        QStringList expected;
    };
    // The local id needn't be in the list; without it the rest is simply sorted. In the last case
    // `a/2` stays ahead of `a/1` because it came in first, which a sort by name would reverse.
    const std::vector<Case> cases{
        {{device("b"), device("L"), device("a")}, "L", {"L", "a", "b"}},
        {{device("b"), device("c"), device("a")}, "L", {"a", "b", "c"}},
        {{}, "L", {}},
        // Equal ids keep their incoming order, the local id included.
        {{device("a", "2"), device("L", "x"), device("a", "1"), device("L", "y")},
         "L",
         {"L/x", "L/y", "a/2", "a/1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idsAndNames(CloudDevice::ordered(c.input, c.local)), c.expected);
}

TEST(CloudDeviceTest, systemDescription)
{
    struct Case {
        QString platform;
        std::optional<QString> version;
        QString expected;
    };
    const std::vector<Case> cases{
        {"iOS", QString(" \t17.5.1 \n"), "iOS 17.5.1"},
        {"iPhone", std::nullopt, "iOS"},
        {"iPadOS", QString("17.4"), "iPadOS 17.4"},
        {"macOS", QString("14.4.1.2"), "macOS 14.4.1"},
        {"Mac", QString("Version 15.0"), "macOS 15.0"},
        {"Windows", QString("10.0.22631"), "Windows 10"},
        {"Windows", QString("11"), "Windows 11"},
        {"windows", QString("8.1"), "windows 8.1"},
        {"Windows", QString("Server 2022"), "Windows Server 2022"},
        {"Windows", QString("SERVER"), "Windows SERVER"},
        {"Microsoft", QString("server windows"), "Windows Server"},
        {"Windows", QString("Vista"), "Windows"},
        {"Windows", QString("100"), "Windows"},
        {"Linux", QString("6.1"), "Linux 6.1"},
        {"Linux", std::nullopt, "Linux"},
        {"", std::nullopt, "未知系统"},
        {"", QString("2.0"), " 2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.platform + " | " + c.version.value_or("<none>")).toStdString());
        const CloudDevice d("id", "name", c.platform, "desktopcomputer", std::nullopt, std::nullopt, c.version);
        EXPECT_EQ(d.systemDescription(), c.expected);
    }
}

TEST(CloudDeviceTest, equalityComparesEveryField)
{
    CloudDevice a("id", "n", "iOS", "iphone", Date::fromUnixSeconds(10), 5, QString("17"));
    CloudDevice b = a;
    EXPECT_EQ(a, b);
    b.setSystemVersion(QString("18"));
    EXPECT_NE(a, b);
    // Back to an equal copy, so that the next difference comes from the expiry alone.
    b = a;
    b.setTemporaryExpiresAt(std::nullopt);
    EXPECT_NE(a, b);
    // Differs from `a` by one second in its date and in nothing else.
    EXPECT_NE(a, CloudDevice("id", "n", "iOS", "iphone", Date::fromUnixSeconds(11), 5, QString("17")));
}

} // namespace
} // namespace tavrin
