// The availability monitor probing the reference crash service on 127.0.0.1.
#include "crashhelper/upload/availability_monitor.h"
#include "tests/support/test_environment.h"
#include "tests/upload/reference_service/reference_crash_service.h"
#include "tests/upload/upload_test_support.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

using namespace ql;
using Availability = CrashUploadClient::Availability;
using Service = ql::test::ReferenceCrashService;
using ql::test::LoopbackListener;

namespace {

const QString kSecret = QStringLiteral("q9VbX2mK7tR4wL8zN1pC6sD3fG5hJ0kA2bE4cF6gH8iJ0kL2mN4oP6qR8sT0uV2w");
const QString kNotConfigured = QStringLiteral("L'envoi crash n'est pas configure sur ce poste.");
const QString kProbing = QStringLiteral("Verification de la connectivite crash en cours...");

Availability published(const QSignalSpy &spy, qsizetype index)
{
    return spy.at(index).at(0).value<Availability>();
}

} // namespace

class TestAvailabilityMonitor final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void withoutSecretNothingIsProbed();
    void probeAnswersBecomeValues_data();
    void probeAnswersBecomeValues();
    void refusedConnectionIsUnreachable();
    void secondRefreshWhilePendingSendsNothing();
    void silentServiceTimesOut();
    void onlyChangesArePublished();
    void destroyedWhileProbing();
    void secretRemovedDuringProbeDoesNotBlockLaterProbes();
    void redirectIsNotFollowed_data();
    void redirectIsNotFollowed();

private:
    std::unique_ptr<Service> m_service;
};

void TestAvailabilityMonitor::init()
{
    m_service = std::make_unique<Service>(kSecret);
    QVERIFY(m_service->start());
    test::useService(*m_service, kSecret);
}

void TestAvailabilityMonitor::cleanup()
{
    test::forgetService();
    m_service.reset();
}

void TestAvailabilityMonitor::withoutSecretNothingIsProbed()
{
    QSettings().remove(QStringLiteral("crashReporter/appSecret"));
    CrashUploadAvailabilityMonitor monitor;
    QSignalSpy spy(&monitor, &CrashUploadAvailabilityMonitor::availabilityChanged);
    const Availability expected{false, false, false, kNotConfigured};
    QCOMPARE(monitor.availability(), expected);

    // The constructor already holds this value, so refreshing publishes nothing new.
    monitor.refreshAvailability();
    monitor.refreshAvailability();
    QTest::qWait(100);
    QCOMPARE(spy.size(), 0);
    QCOMPARE(monitor.availability(), expected);
    QCOMPARE(m_service->requestCount(), 0);
}

void TestAvailabilityMonitor::probeAnswersBecomeValues_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("message");  // a prefix when it ends with ": "

    QTest::newRow("204") << 204 << true << QStringLiteral("Le service de crash est joignable.");
    QTest::newRow("200") << 200 << false << QStringLiteral("Le service de crash repond en HTTP 200.");
    QTest::newRow("405") << 405 << false << QStringLiteral("Le service de crash est indisponible: ");
    QTest::newRow("503") << 503 << false << QStringLiteral("Le service de crash est indisponible: ");
}

void TestAvailabilityMonitor::probeAnswersBecomeValues()
{
    QFETCH(int, status);
    QFETCH(bool, available);
    QFETCH(QString, message);

    m_service->setProbeStatus(status);
    CrashUploadAvailabilityMonitor monitor;
    QCOMPARE(monitor.availability(), (Availability{true, false, false, kProbing}));
    QTest::qWait(50);
    QCOMPARE(m_service->requestCount(), 0);  // idle until asked

    QSignalSpy spy(&monitor, &CrashUploadAvailabilityMonitor::availabilityChanged);
    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);

    const Availability value = published(spy, 0);
    QVERIFY(value.configured);
    QVERIFY(value.reachable);
    QCOMPARE(value.available, available);
    if (message.endsWith(QLatin1StringView(": "))) {
        QVERIFY2(value.message.startsWith(message), qPrintable(value.message));
        QVERIFY(value.message.size() > message.size());  // the framework's error text follows
    } else {
        QCOMPARE(value.message, message);
    }
    QCOMPARE(monitor.availability(), value);

    // A bare OPTIONS on the challenge address: no credential, no body.
    const QList<Service::Request> probes = m_service->requests(Service::Endpoint::Probe);
    QCOMPARE(probes.size(), 1);
    QCOMPARE(probes.first().method, QByteArray("OPTIONS"));
    QCOMPARE(probes.first().path, QByteArray("/api/public/quorlane-crashes/challenge"));
    QVERIFY(probes.first().authorization.isEmpty());
    QCOMPARE(probes.first().bodySize, 0);
    QCOMPARE(m_service->requestCount(), 1);
}

void TestAvailabilityMonitor::refusedConnectionIsUnreachable()
{
    const QString url = test::closedPortUrl();
    QVERIFY(!url.isEmpty());
    QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"), url);
    CrashUploadAvailabilityMonitor monitor;
    QSignalSpy spy(&monitor, &CrashUploadAvailabilityMonitor::availabilityChanged);

    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);

    const Availability value = published(spy, 0);
    QVERIFY(value.configured);
    QVERIFY(!value.reachable);
    QVERIFY(!value.available);
    QVERIFY2(value.message.startsWith(QStringLiteral("Le service de crash est indisponible: ")),
             qPrintable(value.message));
}

void TestAvailabilityMonitor::secondRefreshWhilePendingSendsNothing()
{
    m_service->setReplyDelay(Service::Endpoint::Probe, 500);
    CrashUploadAvailabilityMonitor monitor;
    QSignalSpy spy(&monitor, &CrashUploadAvailabilityMonitor::availabilityChanged);

    monitor.refreshAvailability();
    QTest::qWait(100);
    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
    QTest::qWait(100);

    QCOMPARE(spy.size(), 1);
    QCOMPARE(published(spy, 0), (Availability{true, true, true, QStringLiteral("Le service de crash est joignable.")}));
    QCOMPARE(m_service->requests(Service::Endpoint::Probe).size(), 1);
}

void TestAvailabilityMonitor::silentServiceTimesOut()
{
    m_service->setReplyDelay(Service::Endpoint::Probe, 20000);
    CrashUploadAvailabilityMonitor monitor;
    QSignalSpy spy(&monitor, &CrashUploadAvailabilityMonitor::availabilityChanged);
    QElapsedTimer clock;
    clock.start();

    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 8000);
    const qint64 elapsed = clock.elapsed();
    QTest::qWait(200);  // the aborted reply must not publish anything else

    // A coarse timer may fire up to 5 % early.
    QVERIFY2(elapsed >= 4700 && elapsed < 6500, qPrintable(QString::number(elapsed)));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(published(spy, 0), (Availability{true, false, false, QStringLiteral("Le service de crash ne repond pas.")}));

    // The next probe starts afresh.
    m_service->setReplyDelay(Service::Endpoint::Probe, 0);
    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 5000);
    QCOMPARE(published(spy, 1).message, kProbing);
    QVERIFY(published(spy, 2).available);
}

void TestAvailabilityMonitor::onlyChangesArePublished()
{
    CrashUploadAvailabilityMonitor monitor;
    QSignalSpy spy(&monitor, &CrashUploadAvailabilityMonitor::availabilityChanged);

    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
    QVERIFY(published(spy, 0).available);

    // Probing again passes through "probing" and back: two changes.
    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 5000);
    QCOMPARE(published(spy, 1), (Availability{true, false, false, kProbing}));
    QCOMPARE(published(spy, 2), published(spy, 0));

    // Unconfigured: published once, then the same value again publishes nothing.
    QSettings().remove(QStringLiteral("crashReporter/appSecret"));
    monitor.refreshAvailability();
    monitor.refreshAvailability();
    QCOMPARE(spy.size(), 4);
    QCOMPARE(published(spy, 3), (Availability{false, false, false, kNotConfigured}));
    QCOMPARE(m_service->requests(Service::Endpoint::Probe).size(), 2);
}

void TestAvailabilityMonitor::destroyedWhileProbing()
{
    m_service->setReplyDelay(Service::Endpoint::Probe, 300);
    auto monitor = std::make_unique<CrashUploadAvailabilityMonitor>();
    QSignalSpy spy(monitor.get(), &CrashUploadAvailabilityMonitor::availabilityChanged);
    monitor->refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requestCount(), 1, 5000);

    monitor.reset();
    QTest::qWait(500);  // the reply would have come by now
    QCOMPARE(spy.size(), 0);
}

void TestAvailabilityMonitor::secretRemovedDuringProbeDoesNotBlockLaterProbes()
{
    m_service->setReplyDelay(Service::Endpoint::Probe, 300);
    CrashUploadAvailabilityMonitor monitor;
    QSignalSpy spy(&monitor, &CrashUploadAvailabilityMonitor::availabilityChanged);
    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requestCount(), 1, 5000);

    // The probe ends while no secret is configured...
    QSettings().remove(QStringLiteral("crashReporter/appSecret"));
    QTRY_COMPARE_WITH_TIMEOUT(monitor.availability(), (Availability{false, false, false, kNotConfigured}), 5000);

    // ...and once it is back, probing works again.
    QSettings().setValue(QStringLiteral("crashReporter/appSecret"), kSecret);
    m_service->setReplyDelay(Service::Endpoint::Probe, 0);
    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(monitor.availability().available, true, 5000);
    QCOMPARE(m_service->requests(Service::Endpoint::Probe).size(), 2);
}

void TestAvailabilityMonitor::redirectIsNotFollowed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("307 to another port") << 307 << QStringLiteral("http");
    QTest::newRow("301 to another port") << 301 << QStringLiteral("http");
    QTest::newRow("308 to https on another port") << 308 << QStringLiteral("https");
}

// The probe follows no redirect either: the answer it got is the redirect.
void TestAvailabilityMonitor::redirectIsNotFollowed()
{
    QFETCH(int, status);
    QFETCH(QString, scheme);
    LoopbackListener elsewhere("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    QVERIFY(elsewhere.start());
    LoopbackListener redirector(test::redirectResponse(
        status, elsewhere.url(scheme) + QStringLiteral("/api/public/quorlane-crashes/challenge")));
    QVERIFY(redirector.start());
    QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"), redirector.url());

    CrashUploadAvailabilityMonitor monitor;
    QSignalSpy spy(&monitor, &CrashUploadAvailabilityMonitor::availabilityChanged);
    monitor.refreshAvailability();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
    QCOMPARE(published(spy, 0),
             (Availability{true, true, false,
                           QStringLiteral("Le service de crash repond en HTTP %1.").arg(status)}));
    QCOMPARE(redirector.connections(), 1);
    QTest::qWait(200);
    QCOMPARE(elsewhere.connections(), 0);
}

QL_TEST_GUILESS_MAIN(TestAvailabilityMonitor)
#include "tst_availability_monitor.moc"
