// One crash folder written to disk from arbitrary crash.json, state.json and
// crash.log (the slower form of fuzz_crash_folder, which works in memory),
// then the immediate analysis built and written, and the helper's action
// recorded: the report comes back found, the analysis names the crash with a
// well-formed fingerprint, and what was written reads back.
#include "crashhelper/analysis/analysis_document.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"
#include "fuzz/fuzz_support.h"

#include <QBuffer>
#include <QDir>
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
    qputenv("QL_CRASH_ROOT", QDir::toNativeSeparators(fuzz::scratchFolder()).toUtf8());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = fuzz::splitInput(data, size, 3);
    const QString crashDir = crashDirectory(kCrashId);
    QDir(crashDir).removeRecursively();
    fuzz::writeFile(crashDir + QStringLiteral("/raw/crash.json"), parts.at(0));
    fuzz::writeFile(crashDir + QStringLiteral("/state.json"), parts.at(1));
    fuzz::writeFile(crashDir + QStringLiteral("/raw/crash.log"), parts.at(2));

    const PendingCrashReport report = CrashReportStore::instance().loadReport(kCrashId);
    const QJsonObject written = objectOf(parts.at(0));
    fuzz::checkReportKeeps(report, written, objectOf(parts.at(1)));
    const QString givenFingerprint =
        written.value(QLatin1StringView("fingerprint")).toString().trimmed();

    const QJsonObject analysis = buildAnalysis(report);
    QL_FUZZ_CHECK(analysis.value(QLatin1StringView("crashId")).toString() == kCrashId,
                  fuzz::jsonText(analysis));
    const QString fingerprint = analysis.value(QLatin1StringView("fingerprint")).toString();
    if (givenFingerprint.isEmpty())
        QL_FUZZ_CHECK(fuzz::wellFormedFingerprint(fingerprint), fingerprint);
    else
        QL_FUZZ_CHECK(fingerprint == givenFingerprint, fingerprint);
    QL_FUZZ_CHECK(!analysisSummary(report).isEmpty(), fuzz::jsonText(analysis));

    QString errorText;
    QL_FUZZ_CHECK(refreshAnalysis(report, &errorText), errorText);
    const QJsonObject stored = readJsonObject(report.analysisPath);
    QL_FUZZ_CHECK(stored.value(QLatin1StringView("fingerprint")).toString() == fingerprint,
                  fuzz::jsonText(stored));
    QL_FUZZ_CHECK(stored.value(QLatin1StringView("stackText"))
                      == analysis.value(QLatin1StringView("stackText")),
                  fuzz::jsonText(stored));

    // Read and written in small pieces, the document is the same: every cut
    // of the log and of the document is tried somewhere.
    const qsizetype chunk = qsizetype(size % 13) + 1;
    QL_FUZZ_CHECK(readJsonMember(report.analysisPath, QStringLiteral("fullDecode"), chunk)
                      == stored.value(QLatin1StringView("fullDecode")),
                  fuzz::jsonText(stored));
    QBuffer log;
    log.setData(parts.at(2));
    log.open(QIODevice::ReadOnly);
    QBuffer rewritten;
    rewritten.open(QIODevice::WriteOnly);
    QJsonObject members = stored;
    members.remove(QStringLiteral("stackText"));
    StreamedText streamed;
    QL_FUZZ_CHECK(writeIndentedJsonWithStreamedText(rewritten, members, QStringLiteral("stackText"),
                                                    log, 0, &streamed, chunk),
                  QString());
    QL_FUZZ_CHECK(rewritten.data() == fuzz::readFile(report.analysisPath),
                  QString::fromUtf8(rewritten.data()));

    // Recording an action keeps every member the state had, apart from the four it sets.
    QL_FUZZ_CHECK(CrashReportStore::instance().recordHelperAction(kCrashId, QString(), &errorText),
                  errorText);
    const PendingCrashReport after = CrashReportStore::instance().loadReport(kCrashId);
    fuzz::checkHelperActionKeeps(report.state, after.state);
    QL_FUZZ_CHECK(after.status == report.status, after.status);
    QL_FUZZ_CHECK(after.metadata == report.metadata, fuzz::jsonText(after.metadata));
    return 0;
}
