#pragma once

// Helpers the tests against the reference crash service share.
#include "crashhelper/upload/upload_types.h"
#include "tests/upload/reference_service/reference_crash_service.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QSettings>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>

namespace ql::test {

// Collects every progress report an upload hands to its observer.
struct ProgressLog {
    QList<UploadProgress> reports;
    UploadProgressObserver observer()
    {
        return [this](const UploadProgress &progress) { reports.append(progress); };
    }
};

// Points the crash reporter settings at `service`, with `secret` as the
// application secret.
inline void useService(const ReferenceCrashService &service, const QString &secret)
{
    QSettings settings;
    settings.setValue(QStringLiteral("crashReporter/serviceUrl"), service.baseUrl());
    settings.setValue(QStringLiteral("crashReporter/appSecret"), secret);
}

// Removes what useService() set.
inline void forgetService()
{
    QSettings settings;
    settings.remove(QStringLiteral("crashReporter/serviceUrl"));
    settings.remove(QStringLiteral("crashReporter/appSecret"));
}

// What a send test starts from: a crash root in a fresh temporary folder
// (QL_CRASH_ROOT points at its "crashes" folder) and the reference service
// running, set up in the settings. False when either cannot be had.
inline bool startCrashRootAndService(std::optional<QTemporaryDir> &root,
                                     std::unique_ptr<ReferenceCrashService> &service,
                                     const QString &secret)
{
    if (!root.emplace().isValid())
        return false;
    qputenv("QL_CRASH_ROOT",
            QFile::encodeName(QDir::toNativeSeparators(root->filePath(QStringLiteral("crashes")))));
    service = std::make_unique<ReferenceCrashService>(secret);
    if (!service->start())
        return false;
    useService(*service, secret);
    return true;
}

// Undoes startCrashRootAndService(), settings included.
inline void stopCrashRootAndService(std::optional<QTemporaryDir> &root,
                                    std::unique_ptr<ReferenceCrashService> &service)
{
    QSettings().clear();
    qunsetenv("QL_CRASH_ROOT");
    service.reset();
    root.reset();
}

// The folder of crash `id` under `root`, or `relative` inside it.
inline QString crashPath(const QTemporaryDir &root, const QString &id,
                         const QString &relative = QString())
{
    const QString dir = root.filePath(QStringLiteral("crashes/") + id);
    return relative.isEmpty() ? dir : dir + QLatin1Char('/') + relative;
}

// raw/crash.json as the crash handler writes it for the tests' crash.
inline QJsonObject sampleCrashRecord()
{
    return {{QStringLiteral("appVersion"), QStringLiteral("4.2.0")},
            {QStringLiteral("exceptionCode"), QStringLiteral("0xC0000005")},
            {QStringLiteral("faultingModule"), QStringLiteral("QuorlaneCore.dll")},
            {QStringLiteral("capturedAtUtc"), QStringLiteral("2025-01-31T14:05:09.123Z")}};
}

// An address on 127.0.0.1 where nothing listens: a port just opened and
// closed again. Empty when no port could be had.
inline QString closedPortUrl()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return {};
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// A listener on 127.0.0.1 that keeps every byte any connection sends it and
// answers each request, once its headers are in, with `response` (raw HTTP)
// before closing. Stands as the place a redirect points to, or as a proxy
// that nothing may reach.
class LoopbackListener final
{
public:
    explicit LoopbackListener(QByteArray response) : m_response(std::move(response)) {}

    bool start()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                auto answered = std::make_shared<bool>(false);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, buffer, answered] {
                    const QByteArray bytes = socket->readAll();
                    m_received += bytes;
                    buffer->append(bytes);
                    if (!*answered && isWholeRequest(*buffer)) {
                        *answered = true;
                        socket->write(m_response);
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        return true;
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &scheme = QStringLiteral("http")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
    }
    int connections() const { return m_connections; }
    QByteArray received() const { return m_received; }

private:
    // Headers and as much body as they announce.
    static bool isWholeRequest(const QByteArray &request)
    {
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        qint64 length = 0;
        for (const QByteArray &line : request.left(end).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        return request.size() - (end + 4) >= length;
    }

    QByteArray m_response;
    QTcpServer m_server;
    int m_connections = 0;
    QByteArray m_received;
};

// A raw answer redirecting with `status` to `location`.
inline QByteArray redirectResponse(int status, const QString &location)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Redirect\r\nLocation: " + location.toUtf8()
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace ql::test
