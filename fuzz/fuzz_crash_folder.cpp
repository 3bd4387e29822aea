// One crash folder's crash.json, state.json and crash.log, in memory
// (fuzz_crash_folder_disk writes them and goes through the files): the
// report made from them keeps what was written and has a status and a
// capture time, its fingerprint is well formed, the analysis document with
// the log streamed into it is byte for byte what the framework writes and
// reads back member by member, and recording the helper's action keeps
// every member the state had apart from the four it sets.
#include "crashhelper/analysis/analysis_document.h"
#include "crashhelper/analysis/frames.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"
#include "fuzz/fuzz_support.h"

#include <QBuffer>
#include <QJsonDocument>

using namespace ql;

namespace {

const QString kCrashId = QStringLiteral("20261216_101502_7f3a");

QJsonObject objectOf(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceQtMessages();
    fuzz::useFixedTimeZone();
    // Only the report's paths are made from it, never a file: a fixed root
    // spares the standard locations lookup every report would make.
    qputenv("QL_CRASH_ROOT", "/nonexistent/ql-fuzz/crashes");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = fuzz::splitInput(data, size, 3);
    const QJsonObject written = objectOf(parts.at(0));
    const QJsonObject writtenState = objectOf(parts.at(1));

    const PendingCrashReport report = reportFromObjects(kCrashId, written, writtenState);
    fuzz::checkReportKeeps(report, written, writtenState);
    const QString givenFingerprint =
        written.value(QLatin1StringView("fingerprint")).toString().trimmed();
    const QString fingerprint =
        report.metadata.value(QLatin1StringView("fingerprint")).toString().trimmed();
    if (givenFingerprint.isEmpty() && !written.isEmpty()) {
        QL_FUZZ_CHECK(fuzz::wellFormedFingerprint(fingerprint), fingerprint);
        QL_FUZZ_CHECK(fingerprint == computeFingerprint(written), fingerprint);
    } else if (!givenFingerprint.isEmpty()) {
        QL_FUZZ_CHECK(fingerprint == givenFingerprint, fingerprint);
    }
    QL_FUZZ_CHECK(!analysisSummary(report).isEmpty(), fuzz::jsonText(report.metadata));

    // The document with the log streamed in, in pieces of every size
    // somewhere, is what the framework writes for the same object.
    const qsizetype chunk = qsizetype(size % 13) + 1;
    const QJsonObject members{
        {QStringLiteral("crashId"), report.crashId},
        {QStringLiteral("fingerprint"), fingerprint},
        {QStringLiteral("summary"), analysisSummary(report)},
        {QStringLiteral("topFrames"), written.value(QLatin1StringView("topFrames")).toArray()},
        {QStringLiteral("fullDecode"), writtenState},
    };
    QBuffer log;
    log.setData(parts.at(2));
    log.open(QIODevice::ReadOnly);
    QBuffer streamed;
    streamed.open(QIODevice::WriteOnly);
    StreamedText text;
    QL_FUZZ_CHECK(writeIndentedJsonWithStreamedText(streamed, members, QStringLiteral("stackText"),
                                                    log, 64, &text, chunk),
                  QString());
    QByteArray withoutReturns = parts.at(2);
    withoutReturns.replace('\r', QByteArray());
    QL_FUZZ_CHECK(text.size == withoutReturns.size(), QString::number(text.size));
    QL_FUZZ_CHECK(text.end == withoutReturns.right(64), QString::fromUtf8(text.end));
    QJsonObject whole = members;
    whole.insert(QStringLiteral("stackText"), QString::fromUtf8(withoutReturns));
    const QByteArray expected = QJsonDocument(whole).toJson(QJsonDocument::Indented);
    QL_FUZZ_CHECK(streamed.data() == expected, QString::fromUtf8(streamed.data()));
    QBuffer reread;
    reread.setData(streamed.data());
    reread.open(QIODevice::ReadOnly);
    // Against the parsed document: numbers come back as the text gives them.
    const QJsonValue fullDecode =
        QJsonDocument::fromJson(expected).object().value(QLatin1StringView("fullDecode"));
    QL_FUZZ_CHECK(readJsonMember(reread, QStringLiteral("fullDecode"), chunk) == fullDecode,
                  fuzz::jsonText(fullDecode));

    // Recording an action keeps every member the state had, apart from the four it sets.
    const QJsonObject after = stateWithHelperAction(writtenState, QString());
    fuzz::checkHelperActionKeeps(writtenState, after);
    const PendingCrashReport recorded = reportFromObjects(kCrashId, written, after);
    QL_FUZZ_CHECK(recorded.status == report.status, recorded.status);
    return 0;
}
