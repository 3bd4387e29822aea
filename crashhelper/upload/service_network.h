#pragma once

#include "crashhelper/upload/upload_types.h"

#include <QByteArray>
#include <QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QNetworkReply;
class QObject;
class QUrl;
QT_END_NAMESPACE

namespace ql {

// A proxy as Qt's settings give it, in plain values: the callers of the
// module below need no Qt Network of their own.
struct ServiceProxy {
    enum class Kind { None, Http, HttpCaching, Socks5, FtpCaching };
    Kind kind = Kind::None;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
};

// How a probe ended.
struct ProbeAnswer {
    int httpStatus = 0;      // 0 when no status came back
    bool failed = false;     // transport failure, or a status of 400 or above
    QString errorText;       // Qt's text when failed
};

// Every use of the network by the upload layer (the challenge, the proxy
// look-up, the availability probe) lives in a module loaded on first use:
// Qt Network and what it links (proxy, Kerberos and resolver libraries) then
// cost the helper's start nothing. The module hands out this table once.
struct ServiceNetwork {
    // The proxy Qt's settings give for `url`; Kind::None when none.
    ServiceProxy (*systemProxyFor)(const QUrl &url);
    // Posts `body` as JSON with the Authorization header, follows no
    // redirect, and waits as waitForReply does.
    ServiceReply (*postJson)(const QUrl &url, const QByteArray &authorization,
                             const QByteArray &body, const ServiceProxy &proxy, int timeoutMs,
                             const CancelFlag &cancelFlag);
    // Waits for `reply` to finish, for `timeoutMs`, or for the cancel flag
    // (looked at every kServicePollMs), then reads it; the reply is deleted later.
    ServiceReply (*waitForReply)(QNetworkReply *reply, int timeoutMs,
                                 const CancelFlag &cancelFlag);
    // An OPTIONS request to `url` without credential or body, following no
    // redirect. The access manager is a child of `owner`, made on its first
    // probe; `finished` runs on owner's thread when the reply finishes.
    // Returns the reply, to be read with probeAnswer or ended with abortProbe.
    QObject *(*sendProbe)(QObject *owner, const QUrl &url, const ServiceProxy &proxy,
                          std::function<void()> finished);
    ProbeAnswer (*probeAnswer)(QObject *probe);
    // Aborts the probe without calling its `finished`, and deletes it later.
    void (*abortProbe)(QObject *probe);
};

inline constexpr int kServicePollMs = 50;

// The module's table, loaded on the first call from beside the executable
// (or, for runs from the build tree, where the build put it, or by the
// system's library search). Null with a French `errorText` when it cannot be
// loaded. Safe from any thread.
const ServiceNetwork *serviceNetwork(QString *errorText = nullptr);

} // namespace ql
