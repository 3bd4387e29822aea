// The submit's transfer is bounded by its progress, not by a fixed time: a
// relay on 127.0.0.1 between curl and the reference crash service reads the
// upload slowly, or stops reading it.
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/upload/crash_upload_client.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"
#include "tests/upload/reference_service/reference_crash_service.h"
#include "tests/upload/upload_test_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace ql;
using Service = ql::test::ReferenceCrashService;
using ScopedEnv = ql::test::ScopedEnvironmentVariable;

namespace {

// The same secret goes to the reference service and, through test::useService(), into the
// settings, so the service and the upload client hold one value.
const QString kSecret = QStringLiteral("Rb1aE2xE3wW5rW8rS4gJ0xZ3aB0jC9kW8aW0fV9rK4nB8tU6");
// One mebibyte, the unit for the rates, caps and archive sizes below.
constexpr qint64 kMiB = 1024 * 1024;

// Forwards each connection to the service: the answers at once, the
// requests at `bytesPerSecond`, and not a byte past `stopAfter` (-1: never).
class ThrottlingRelay final : public QObject
{
public:
    // bytesPerSecond is split over ten 100 ms ticks: 1 MiB/s gives 1048576 / 10 = 104857 bytes per
    // tick (integer division). stopAfter caps the bytes forwarded over all connections together,
    // because m_forwarded is one counter for the whole relay.
    ThrottlingRelay(quint16 servicePort, qint64 bytesPerSecond, qint64 stopAfter)
        : m_servicePort(servicePort), m_bytesPerTick(bytesPerSecond / 10), m_stopAfter(stopAfter)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_tick.setInterval(100);
        connect(&m_tick, &QTimer::timeout, this, [this] { pump(); });
        // The timer runs from construction on; until a connection arrives, pump() finds no pairs
        // to serve.
        m_tick.start();
    }
    // With no port given, the system picks a free one, and baseUrl() reads it back. That URL only
    // means something after listen() succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString baseUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

private:
    // Guarded: a closed connection deletes its sockets.
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> service;
    };

    void accept()
    {
        // Loops until nextPendingConnection() returns null, so every connection queued since the
        // last signal is taken.
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            // Small buffers, so that the pace here is the pace curl sees.
            client->setReadBufferSize(256 * 1024);
            // Once 256 KiB that pump() has not taken sit in the read buffer, the socket stops
            // reading from the system. Its 64 KiB receive window then fills and holds the sender
            // back.
            client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
            // The service socket is a child of the client socket, so it is deleted with it; the
            // QPointer fields in Pair notice either deletion.
            auto *service = new QTcpSocket(client);
            service->connectToHost(QHostAddress::LocalHost, m_servicePort);
            // Answers from the service are copied to the client as soon as they arrive,
            // unthrottled; only the request direction is paced.
            connect(service, &QTcpSocket::readyRead, client,
                    [client, service] { client->write(service->readAll()); });
            // When the service side closes, the client side is closed too; the client's
            // disconnected signal then deletes it, and the service socket with it.
            connect(service, &QTcpSocket::disconnected, client, [client] {
                client->disconnectFromHost();
            });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            // Request bytes stay in the client socket's buffer until pump() moves them.
            m_pairs.append(Pair{client, service});
        }
    }

    void pump()
    {
        // Drops pairs whose sockets were deleted or whose client is no longer connected, so the
        // loop below only touches live sockets.
        m_pairs.removeIf([](const Pair &pair) {
            return !pair.client || !pair.service
                || pair.client->state() != QAbstractSocket::ConnectedState;
        });
        for (const Pair &pair : std::as_const(m_pairs)) {
            // A service socket still connecting leaves its bytes waiting in the client buffer for
            // a later tick.
            if (pair.service->state() != QAbstractSocket::ConnectedState)
                continue;
            qint64 allowed = m_bytesPerTick;
            // Worked example from the stall test: 4 MiB/s gives 419430 bytes per tick, and
            // stopAfter is 1048576 + 65536 = 1114112. Two ticks forward 838860, the third forwards
            // min(419430, 275252) = 275252, and from then on allowed is 0.
            if (m_stopAfter >= 0)
                allowed = std::min(allowed, m_stopAfter - m_forwarded);
            if (allowed <= 0)
                continue;
            // read() returns at most allowed bytes, and only those already buffered, possibly
            // none.
            const QByteArray bytes = pair.client->read(allowed);
            m_forwarded += bytes.size();
            pair.service->write(bytes);
        }
    }

    QTcpServer m_server;
    QTimer m_tick;
    QList<Pair> m_pairs;
    const quint16 m_servicePort;
    const qint64 m_bytesPerTick;
    const qint64 m_stopAfter;
    qint64 m_forwarded = 0;
};

} // namespace

class TestUploadTransferBound final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void slowTransferIsAccepted();
    void stalledTransferIsQueued();

private:
    UploadResult uploadThrough(ThrottlingRelay &relay, Service &service, qint64 archiveBytes);

    // Holds the archive for both tests; each writes the same file name, so the second test
    // overwrites the first one's file.
    QTemporaryDir m_dir;
};

UploadResult TestUploadTransferBound::uploadThrough(ThrottlingRelay &relay, Service &service,
                                                    qint64 archiveBytes)
{
    // The relay already carries the service's port, so the service itself is not used here.
    Q_UNUSED(service);
    // The content is random but the same on every run because the seed is fixed; the fill covers
    // size / 4 words of 32 bits.
    QByteArray bytes(archiveBytes, Qt::Uninitialized);
    QRandomGenerator(20250304).fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                         bytes.size() / 4);
    const QString archive = m_dir.filePath(QStringLiteral("20250304_101112_4242.zip"));
    // When the archive cannot be written, a default UploadResult comes back, and the caller's
    // outcome check reports it.
    if (!test::writeFile(archive, bytes))
        return {};
    // Must come after test::useService(), which each test calls first: it replaces the service URL
    // with the relay's and keeps the application secret that call stored.
    QSettings().setValue(QStringLiteral("crashReporter/serviceUrl"), relay.baseUrl());
    PendingCrashReport report;
    report.crashId = QStringLiteral("20250304_101112_4242");
    report.status = QStringLiteral("pending");
    report.archivePath = archive;
    report.metadata = QJsonObject{{QStringLiteral("appVersion"), QStringLiteral("2.4.0")},
                                  {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")}};
    return CrashUploadClient().uploadReport(report);
}

void TestUploadTransferBound::slowTransferIsAccepted()
{
    // 40 MiB at 1 MiB/s: longer than any fixed 30 s bound, moving all along.
    Service service(kSecret);
    QVERIFY(service.start());
    test::useService(service, kSecret);
    // The relay forwards to the port of the service's URL.
    ThrottlingRelay relay(QUrl(service.baseUrl()).port(), kMiB, -1);
    QVERIFY(relay.listen());

    // At 104857 bytes per 100 ms tick, 40 MiB takes about 400 ticks, some 40 s.
    const UploadResult result = uploadThrough(relay, service, 40 * kMiB);
    QVERIFY2(result.outcome == UploadOutcome::Uploaded, qPrintable(result.message));
    // Exactly one submit request reached the service, so the slow send was not retried.
    QCOMPARE(service.requests(Service::Endpoint::Submit).size(), 1);
    test::forgetService();
}

void TestUploadTransferBound::stalledTransferIsQueued()
{
    // The relay stops reading after 1 MiB; the stall bound is shortened for
    // the test (the product waits 30 s).
    const ScopedEnv stall("QL_UPLOAD_STALL_SECONDS", "3");
    Service service(kSecret);
    QVERIFY(service.start());
    test::useService(service, kSecret);
    // The cap lets 1114112 bytes through; after that the relay stops reading, and the sender
    // stalls once the buffers are full.
    ThrottlingRelay relay(QUrl(service.baseUrl()).port(), 4 * kMiB, kMiB + 64 * 1024);
    QVERIFY(relay.listen());

    const UploadResult result = uploadThrough(relay, service, 40 * kMiB);
    // A stalled send is expected to come back as RetryLater, and its message is compared word for
    // word.
    QCOMPARE(result.outcome, UploadOutcome::RetryLater);
    QCOMPARE(result.message,
             QStringLiteral("Echec reseau pendant l'envoi crash: Delai depasse pendant la requete crash."));
    test::forgetService();
}

QL_TEST_MAIN(TestUploadTransferBound)
#include "tst_upload_transfer_bound.moc"
