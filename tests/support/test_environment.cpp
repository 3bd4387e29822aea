/*
 * Keeps tests away from the user's real settings and data. IsolatedEnvironment points home and the
 * per-user folders into a temporary folder and strips the program's own variables.
 * isolatedProcessEnvironment gives child helpers matching folders, and ScopedEnvironmentVariable
 * and waitUntil serve single tests. Changes are process-wide and last, except those
 * ScopedEnvironmentVariable restores.
 */
#include "tests/support/test_environment.h"

#include "ql_build_info.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>

namespace ql::test {

// QTemporaryDir replaces the XXXXXX with a unique name and removes the folder along with the
// object.
IsolatedEnvironment::IsolatedEnvironment()
    : m_dir(QDir::tempPath() + QStringLiteral("/ql-test-home-XXXXXX"))
{
    if (!m_dir.isValid()) {
        std::fprintf(stderr, "cannot create an isolated test home\n");
        // Without a private home, tests would fall back to the real user's folders, so the process
        // stops instead.
        std::abort();
    }
    const QString home = m_dir.path();
    // HOME and USERPROFILE both name the temporary folder itself; the others are subfolders of it,
    // e.g. XDG_CONFIG_HOME becomes <home>/.config.
    const struct {
        const char *name;
        const char *folder;
    } folders[] = {{"HOME", ""},
                   {"XDG_CONFIG_HOME", "/.config"},
                   {"XDG_DATA_HOME", "/.local/share"},
                   {"XDG_CACHE_HOME", "/.cache"},
                   {"XDG_STATE_HOME", "/.local/state"},
                   {"XDG_RUNTIME_DIR", "/.runtime"},
                   {"USERPROFILE", ""},
                   {"LOCALAPPDATA", "/AppData/Local"},
                   {"APPDATA", "/AppData/Roaming"}};
    for (const auto &entry : folders) {
        const QString path = home + QString::fromLatin1(entry.folder);
        QDir().mkpath(path);
        qputenv(entry.name, QFile::encodeName(path));
    }
    // The XDG rules expect the runtime folder to be accessible to its owner only.
    QFile::setPermissions(home + QStringLiteral("/.runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Drops inherited search lists, so only their defaults apply.
    qunsetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_DATA_DIRS");

    // The snapshot is taken after the changes above, but none of the names set there starts with
    // QL_ or QUORLANE_.
    const QStringList names = QProcessEnvironment::systemEnvironment().keys();
    for (const QString &name : names) {
        // QL_TEST_LIBRARY_PATH is the harness's own: where a deployed Qt keeps
        // the libraries the stand-in programs load (the Windows run).
        if (name == QLatin1StringView("QL_TEST_LIBRARY_PATH"))
            continue;
        // PROGRAMDATA is compared without regard to case because Windows environment names ignore
        // case.
        if (name.startsWith(QLatin1StringView("QL_")) || name.startsWith(QLatin1StringView("QUORLANE_"))
            || name.compare(QLatin1StringView("PROGRAMDATA"), Qt::CaseInsensitive) == 0)
            qunsetenv(name.toLocal8Bit().constData());
    }
}

IsolatedEnvironment::~IsolatedEnvironment() = default;

QString IsolatedEnvironment::home() const
{
    return m_dir.path();
}

void applyTestIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvark"));
    // These names feed the folders that QStandardPaths and QSettings derive for the application.
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(ql::build::kOrganizationDomain));
    QCoreApplication::setApplicationName(QStringLiteral("Quorlane"));
}

QProcessEnvironment isolatedProcessEnvironment(const QString &home)
{
    // Starts from the current environment, which already holds IsolatedEnvironment's values, then
    // overrides HOME and four XDG folders for the given home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    const char *const xdg[][2] = {{"XDG_CONFIG_HOME", "/.config"},
                                  {"XDG_DATA_HOME", "/.local/share"},
                                  {"XDG_CACHE_HOME", "/.cache"},
                                  {"XDG_STATE_HOME", "/.local/state"}};
    for (const auto &entry : xdg)
        env.insert(QString::fromLatin1(entry[0]), home + QString::fromLatin1(entry[1]));
    // The offscreen platform lets a GUI helper start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void useDataRootsUnder(const QString &folder)
{
    // Example: folder "/tmp/t" gives QL_CRASH_ROOT "/tmp/t/crashes", with backslashes on Windows.
    const auto native = [&folder](const char *name) {
        const QString path = folder + QLatin1Char('/') + QLatin1StringView(name);
        return QFile::encodeName(QDir::toNativeSeparators(path));
    };
    qputenv("QL_CRASH_ROOT", native("crashes"));
    qputenv("QUORLANE_APP_DATA_ROOT", native("appdata"));
    qputenv("QUORLANE_SHARED_DATA_ROOT", native("shared"));
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char *name, const QByteArray &value)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
{
    qputenv(name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (m_had)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // After the timeout the condition is tested once more, so one that became true during the
        // last wait still counts. Example: timeoutMs 120 gives checks at about 0, 50, 100 and 150
        // ms.
        if (timer.elapsed() > timeoutMs)
            return condition();
        // qWait processes events, so the timers and signals the condition depends on can run.
        QTest::qWait(50);
    }
    return true;
}

} // namespace ql::test
