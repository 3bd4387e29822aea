#pragma once

#include "crashhelper/store/job_control.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace ql {

// How one upload attempt ended; the values are stored as integers.
enum class UploadOutcome {
    Uploaded = 0,
    RetryLater = 1,
    Failed = 2,
    InvalidSecret = 3,
    TooLarge = 4,
    NotConfigured = 5,
    Cancelled = 6,  // the user stopped it; nothing was accepted
};

enum class UploadStage {
    Preparing = 0,
    Connecting = 1,
    CreatingSession = 2,
    Uploading = 3,
    Confirming = 4,
    Succeeded = 5,
    RetryLater = 6,
    Failed = 7,
};

struct UploadProgress {
    UploadStage stage = UploadStage::Preparing;
    QString text;
    int percent = 0;
    qint64 bytesSent = -1;
    qint64 bytesTotal = -1;
};

// Receives each progress report synchronously on the uploading thread.
using UploadProgressObserver = std::function<void(const UploadProgress &)>;

// What one request to the crash service gave back.
struct ServiceReply {
    int httpStatus = 0;
    QString body;
    QJsonObject json;
    QString error;  // transport failure only; empty for any HTTP status
    bool cancelled = false;  // stopped by the cancel flag; `error` says so
};

struct UploadResult {
    UploadOutcome outcome = UploadOutcome::NotConfigured;
    QString message;
    QString errorCode;
    int httpStatus = 0;
    bool alreadyProcessed = false;
    int ticketNumber = -1;
};

// Message of a send the user stopped.
inline QString sendCancelledText()
{
    return QStringLiteral("Envoi annule.");
}

// Largest archive the crash service takes: 70 MiB.
inline constexpr qint64 kMaxUploadArchiveBytes = 73400320;

} // namespace ql
