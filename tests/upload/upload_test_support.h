#pragma once

// Helpers the tests against the reference crash service share.
#include "crashhelper/upload/upload_types.h"
#include "tests/upload/reference_service/reference_crash_service.h"

#include <QHostAddress>
#include <QList>
#include <QSettings>
#include <QString>
#include <QTcpServer>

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

} // namespace ql::test
