/*
 * Checks how LogManager registers itself as the process-wide instance. instance() is null while no
 * manager exists and names the first manager built, while a later one only keeps its own path. It
 * falls back to null when that manager is destroyed, and the next one built is then registered.
 */
#include "shared/logging/log_manager.h"
#include "tests/support/test_environment.h"

#include <memory>

using namespace ql;

class LogManagerTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noManagerByDefault();
    void firstLiveManagerIsRegistered();
    void registrationEndsWithTheObject();
};

void LogManagerTest::noManagerByDefault()
{
    QCOMPARE(LogManager::instance(), nullptr);
}

void LogManagerTest::firstLiveManagerIsRegistered()
{
    LogManager first(QStringLiteral("/logs/quorlane.log"));
    // Built while the first still lives, so it must not take over the registration.
    LogManager second(QStringLiteral("/other/second.log"));
    QCOMPARE(LogManager::instance(), &first);
    QCOMPARE(LogManager::instance()->logFilePath(), QStringLiteral("/logs/quorlane.log"));
    QCOMPARE(second.logFilePath(), QStringLiteral("/other/second.log"));
}

void LogManagerTest::registrationEndsWithTheObject()
{
    auto manager = std::make_unique<LogManager>(QStringLiteral("a.log"));
    QCOMPARE(LogManager::instance(), manager.get());
    manager.reset();
    QCOMPARE(LogManager::instance(), nullptr);

    // Once the old one is gone, a new manager takes its place.
    LogManager next(QStringLiteral("b.log"));
    QCOMPARE(LogManager::instance(), &next);
}

QL_TEST_GUILESS_MAIN(LogManagerTest)
#include "tst_log_manager.moc"
