// The start-up state and breadcrumb files as the helper reads them from disk
// (the slower form of fuzz_runtime_state, which parses in memory):
// any content gives a state that survives a write and a second read, and the
// breadcrumb limit keeps the newest entries in order.
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_locations.h"
#include "fuzz/fuzz_support.h"

#include <QDir>
#include <QJsonDocument>

using namespace ql;

namespace {

QString stateText(const StartupState &state)
{
    return fuzz::jsonText(startupStateToJson(state));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceQtMessages();
    qputenv("QL_CRASH_ROOT", QDir::toNativeSeparators(fuzz::scratchFolder()).toUtf8());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: the breadcrumb limit, from -2 to 253.
    const int limit = int(data[0]) - 2;
    const QList<QByteArray> parts = fuzz::splitInput(data + 1, size - 1, 2);
    fuzz::writeFile(startupStatePath(), parts.at(0));
    fuzz::writeFile(breadcrumbsPath(), parts.at(1));

    const StartupState state = readStartupState();
    QL_FUZZ_CHECK(state.launchId == state.launchId.trimmed(), state.launchId);
    QL_FUZZ_CHECK(!state.launchStartedAtUtc.isValid()
                      || state.launchStartedAtUtc.timeSpec() == Qt::UTC,
                  stateText(state));
    // What the helper writes of the state reads back as the same state.
    const QByteArray written = QJsonDocument(startupStateToJson(state)).toJson();
    fuzz::writeFile(startupStatePath(), written);
    const StartupState reread = readStartupState();
    QL_FUZZ_CHECK(stateText(reread) == stateText(state),
                  stateText(reread) + QStringLiteral("\n--- was ---\n") + stateText(state));

    const QJsonArray all = readBreadcrumbs(1 << 30);
    const QJsonArray last = readBreadcrumbs(limit);
    const qsizetype wanted = std::min<qsizetype>(qMax(1, limit), all.size());
    QL_FUZZ_CHECK(last.size() == wanted, QString::number(last.size()));
    for (qsizetype i = 0; i < last.size(); ++i)
        QL_FUZZ_CHECK(last.at(i) == all.at(all.size() - wanted + i), fuzz::jsonText(last));
    for (const QJsonValue &entry : all)
        QL_FUZZ_CHECK(entry.isObject(), fuzz::jsonText(entry));

    static const QStringList summaryKeys = {QStringLiteral("lastPage"),
                                            QStringLiteral("selectedInterfaces"),
                                            QStringLiteral("lastMissionAction"),
                                            QStringLiteral("lastAuthAction")};
    const QJsonObject summary = summarizeBreadcrumbs(all);
    for (const QString &key : summary.keys())
        QL_FUZZ_CHECK(summaryKeys.contains(key), key);
    return 0;
}
