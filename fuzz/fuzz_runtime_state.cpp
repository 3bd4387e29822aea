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
    fuzz::useFixedTimeZone();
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
    // What the helper writes of the state parses back as the same state.
    const StartupState reread =
        parseStartupState(QJsonDocument(startupStateToJson(state)).toJson());
    fuzz::checkStartupState(state, reread);

    fuzz::checkBreadcrumbs(breadcrumbsOf(parts.at(1), 1 << 30), breadcrumbsOf(parts.at(1), limit),
                           limit);
    return 0;
}
