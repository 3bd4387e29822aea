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

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceQtMessages();
    fuzz::useFixedTimeZone();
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
    // What the helper writes of the state reads back as the same state.
    fuzz::writeFile(startupStatePath(), QJsonDocument(startupStateToJson(state)).toJson());
    fuzz::checkStartupState(state, readStartupState());

    fuzz::checkBreadcrumbs(readBreadcrumbs(1 << 30), readBreadcrumbs(limit), limit);
    return 0;
}
