// A private container for a whole test program: its temporary $TAVRIN_HOME and $XDG_RUNTIME_DIR.
// The process's shared store and pasteboard are made once per process, so every test of the program
// runs in the same one.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::test {

class PrivateContainer : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid() && runtime.isValid());
        qputenv("TAVRIN_HOME", QFile::encodeName(home.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("TAVRIN_DEVICE_NAME", "测试机");
    }

    QTemporaryDir home;
    QTemporaryDir runtime;
};

// Registers a container of type T with the test program; call once, at namespace scope.
template <class T = PrivateContainer>
T* addPrivateContainer()
{
    return static_cast<T*>(::testing::AddGlobalTestEnvironment(new T));
}

} // namespace tavrin::test
