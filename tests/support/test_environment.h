#pragma once

#include "crashhelper/platform/process_start.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace ql::test {

// Gives the test process a fresh HOME and XDG folders and removes every QL_*,
// QUORLANE_* and PROGRAMDATA variable, so no test reads or writes the real
// user's settings or data. Must exist before the application object.
class IsolatedEnvironment final
{
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment &) = delete;
    IsolatedEnvironment &operator=(const IsolatedEnvironment &) = delete;

    QString home() const;

private:
    QTemporaryDir m_dir;
};

// The Quorlane identity the helper runs under.
void applyTestIdentity();

// Environment for a child helper process: this process's environment with
// HOME and XDG folders under `home` and the offscreen platform.
QProcessEnvironment isolatedProcessEnvironment(const QString &home);

// Points the crash root and both data roots at "crashes", "appdata" and
// "shared" below `folder` (QL_CRASH_ROOT, QUORLANE_APP_DATA_ROOT,
// QUORLANE_SHARED_DATA_ROOT), in native form.
void useDataRootsUnder(const QString &folder);

// Sets an environment variable for one scope, then puts the old value back
// (or removes the variable when it was not set).
class ScopedEnvironmentVariable final
{
public:
    ScopedEnvironmentVariable(const char *name, const QByteArray &value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable &) = delete;
    ScopedEnvironmentVariable &operator=(const ScopedEnvironmentVariable &) = delete;

private:
    QByteArray m_name;
    bool m_had;
    QByteArray m_old;
};

// Spins the event loop until `condition` holds or `timeoutMs` have passed;
// returns the condition's last value.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs);

} // namespace ql::test

#define QL_TEST_MAIN_IMPL(AppType, TestObject)                                                    \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        /* Started as the helper starts: the code under test runs as it ships. */                  \
        ql::platform::prepareThisProcess();                                                        \
        ql::test::IsolatedEnvironment isolatedEnvironment;                                         \
        AppType app(argc, argv);                                                                   \
        ql::test::applyTestIdentity();                                                             \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// Test mains with an isolated environment; widgets only where needed.
#define QL_TEST_MAIN(TestObject) QL_TEST_MAIN_IMPL(QApplication, TestObject)
#define QL_TEST_GUILESS_MAIN(TestObject) QL_TEST_MAIN_IMPL(QCoreApplication, TestObject)
