// The application's start-up state and breadcrumbs as the helper parses them,
// in memory (fuzz_runtime_state_disk goes through the files): any content
// gives a state that survives a write and a second parse, and the breadcrumb
// limit keeps the newest entries in order.
#include "crashhelper/bundle/runtime_context.h"
#include "fuzz/fuzz_support.h"

#include <QBuffer>
#include <QJsonDocument>

using namespace ql;

namespace {

QString stateText(const StartupState &state)
{
    return fuzz::jsonText(startupStateToJson(state));
}

QJsonArray breadcrumbsOf(const QByteArray &bytes, int limit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readBreadcrumbs(buffer, limit);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: the breadcrumb limit, from -2 to 253.
    const int limit = int(data[0]) - 2;
    const QList<QByteArray> parts = fuzz::splitInput(data + 1, size - 1, 2);

    const StartupState state = parseStartupState(parts.at(0));
    QL_FUZZ_CHECK(state.launchId == state.launchId.trimmed(), state.launchId);
    QL_FUZZ_CHECK(!state.launchStartedAtUtc.isValid()
                      || state.launchStartedAtUtc.timeSpec() == Qt::UTC,
                  stateText(state));
    // What the helper writes of the state parses back as the same state.
    const StartupState reread =
        parseStartupState(QJsonDocument(startupStateToJson(state)).toJson());
    QL_FUZZ_CHECK(stateText(reread) == stateText(state),
                  stateText(reread) + QStringLiteral("\n--- was ---\n") + stateText(state));

    const QJsonArray all = breadcrumbsOf(parts.at(1), 1 << 30);
    const QJsonArray last = breadcrumbsOf(parts.at(1), limit);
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
    for (auto it = summary.constBegin(); it != summary.constEnd(); ++it)
        QL_FUZZ_CHECK(summaryKeys.contains(it.key()), it.key());
    return 0;
}
