// Test helpers that set an environment variable, or a fresh TAVRIN_HOME, for one scope.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace tavrin::test {

// Sets (or, with no value, unsets) a variable and puts back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<QByteArray>& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        value ? void(qputenv(name, *value)) : void(qunsetenv(name));
    }
    ~ScopedEnvironment() { had_ ? void(qputenv(name_, old_)) : void(qunsetenv(name_)); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// A new empty shared container for one test.
class TemporaryHome {
public:
    TemporaryHome() : home_("TAVRIN_HOME", QFile::encodeName(dir_.path())) {}
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    ScopedEnvironment home_;
};

} // namespace tavrin::test
