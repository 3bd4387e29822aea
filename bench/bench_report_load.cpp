// Cost of loading a report whose analysis.json holds a 64 MiB crash log in
// `stackText`: the whole record, the record without analysis and manifest,
// and one store operation (recordHelperAction), each the median of a few
// runs in one process. Prints the ratio of each to the whole load.

#include "crashhelper/store/crash_report_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// An odd count makes the median one real run, times[2], rather than an average of two.
constexpr int Runs = 5;
// Also the crash folder's name under the root, as crashDir below shows.
const QString kId = QStringLiteral("20250131_140509_a1");

// Sorting and taking the middle time means a single slow run, such as a cold first read, does not
// move the result.
double medianMs(const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    // The crash root is set before the store is first used below.
    qputenv("QL_CRASH_ROOT", QFile::encodeName(root.path()));
    const QString crashDir = root.filePath(kId);

    QString log;
    log.reserve(64 * 1024 * 1024);
    // Line i reads like "7 Quorlane!Map::draw+0x70 [C:\src\map.cpp @ 7]" for i = 7, since 7 * 16
    // is 0x70. The loop counts UTF-16 units, and JSON escaping of backslashes and line breaks
    // makes the file larger than 64 MiB, which is why the size printed below is read from disk.
    for (int i = 0; log.size() < 64 * 1024 * 1024; ++i)
        log += QStringLiteral("%1 Quorlane!Map::draw+0x%2 [C:\\src\\map.cpp @ %1]\n").arg(i).arg(i * 16, 0, 16);
    const QJsonObject analysis{{QStringLiteral("schemaVersion"), 1},
                               {QStringLiteral("stackText"), log}};
    if (!writeBytes(crashDir + QStringLiteral("/analysis/analysis.json"),
                    QJsonDocument(analysis).toJson(QJsonDocument::Indented))
        || !writeBytes(crashDir + QStringLiteral("/raw/crash.json"),
                       R"({"exceptionCode": "0xC0000005", "capturedAtUtc": "2025-01-31T14:05:09Z"})")
        || !writeBytes(crashDir + QStringLiteral("/state.json"), R"({"status": "pending"})"))
        return 1;

    const ql::CrashReportStore &store = ql::CrashReportStore::instance();
    // The default loads every part, analysis included; the empty set below loads state and
    // metadata only.
    const double whole = medianMs([&] { store.loadReport(kId); });
    const double light = medianMs([&] { store.loadReport(kId, {}); });
    const double record =
        medianMs([&] { store.recordHelperAction(kId, QStringLiteral("closed")); });

    std::printf("analysis.json of %.0f MiB, median of %d runs\n",
                double(QFileInfo(crashDir + QStringLiteral("/analysis/analysis.json")).size())
                    / (1024 * 1024),
                Runs);
    // Every ratio divides by the whole load, so that row is the 1.00x baseline and a small ratio
    // means the call skips most of its cost.
    std::printf("loadReport (all parts)          %9.2f ms  1.00x\n", whole);
    std::printf("loadReport (state and metadata) %9.2f ms  %.4fx\n", light, light / whole);
    std::printf("recordHelperAction              %9.2f ms  %.4fx\n", record, record / whole);
    return 0;
}
