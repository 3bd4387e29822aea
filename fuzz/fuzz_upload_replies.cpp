// The upload side's readers: the service's reply to a refused challenge and
// curl's progress text. A refused challenge never reads as sent and always
// explains itself; progress is a fraction or -1, and the last figure counts.
#include "crashhelper/upload/crash_upload_client.h"
#include "fuzz/fuzz_support.h"

#include <QJsonDocument>

#include <cmath>

using namespace ql;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QList<QByteArray> parts = fuzz::splitInput(data + 2, size - 2, 2);

    // A refused challenge: the status from the first two bytes (0..599), the body from part one.
    ServiceReply reply;
    reply.httpStatus = ((int(data[0]) << 8) | int(data[1])) % 600;
    reply.body = QString::fromUtf8(parts.at(0));
    reply.json = QJsonDocument::fromJson(parts.at(0)).object();
    if (reply.httpStatus == 0)
        reply.error = QStringLiteral("Connection refused");

    const QString code = CrashUploadClient::errorCodeOf(reply.json);
    QL_FUZZ_CHECK(code == code.trimmed(), code);
    const QJsonValue rawCode = reply.json.value(QLatin1StringView("error"));
    QL_FUZZ_CHECK(code == (rawCode.isString() ? rawCode.toString().trimmed() : QString()), code);

    const UploadResult result = CrashUploadClient().challengeFailure(reply);
    QL_FUZZ_CHECK(result.outcome != UploadOutcome::Uploaded, result.message);
    QL_FUZZ_CHECK(!result.message.trimmed().isEmpty(), fuzz::jsonText(reply.json));
    QL_FUZZ_CHECK(result.errorCode == code, result.errorCode);
    QL_FUZZ_CHECK(result.httpStatus == reply.httpStatus, QString::number(result.httpStatus));

    // curl's error stream, from part two.
    const QByteArray stream = parts.at(1);
    const double fraction = CrashUploadClient::parseCurlProgress(stream);
    QL_FUZZ_CHECK(fraction == -1.0 || (fraction >= 0.0 && fraction <= 1.0),
                  QString::number(fraction));
    if (!stream.contains('%'))
        QL_FUZZ_CHECK(fraction == -1.0, QString::number(fraction));
    // A newer progress line always wins over whatever came before.
    QL_FUZZ_CHECK(CrashUploadClient::parseCurlProgress(stream + "\r#####    42.5%") == 0.425,
                  QString::fromUtf8(stream));
    return 0;
}
