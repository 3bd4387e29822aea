// Builds the benchmark's fixture data from fixed seeds into one folder:
//   pristine/<id>/...   crash folders copied afresh before every measured run
//   log64.log           the 64 MiB log with secrets, for the redaction rows
// Crash folders: "bundle" (256 MiB dump, 64 MiB log, analysis written as the
// helper writes it at start), "send" (70 MiB dump, the demo's log, analysis
// written), "small" (the demo's crash) and "biglog" (the demo's crash with the
// 64 MiB log). Dumps are half compressible: every 4 KiB block is 2 KiB of
// random bytes and 2 KiB of zeros.
#include "crashhelper/analysis/analysis_document.h"
#include "crashhelper/store/crash_report_store.h"
#include "bench/bench_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

namespace {

constexpr qint64 MiB = 1024 * 1024;
const char *const kDemoCrash = QL_SOURCE_DIR "/demo/crash-root/20261216_101502_7f3a";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool writeDump(const QString &path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator random(seed);
    QByteArray chunk(MiB, '\0');
    for (qint64 written = 0; written < size; written += chunk.size()) {
        for (qsizetype block = 0; block < chunk.size(); block += 4096)
            random.fillRange(reinterpret_cast<quint32 *>(chunk.data() + block), 2048 / 4);
        const qint64 part = std::min<qint64>(chunk.size(), size - written);
        if (file.write(chunk.constData(), part) != part)
            return false;
    }
    return true;
}

bool copyDemoCrash(const QString &target)
{
    QDir().mkpath(target + QStringLiteral("/raw"));
    for (const char *name : {"state.json", "raw/crash.json", "raw/crash.log", "raw/crash.dmp"}) {
        const QString to = target + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(to);
        if (!QFile::copy(QString::fromLatin1(kDemoCrash) + QLatin1Char('/') + QLatin1String(name), to))
            return false;
    }
    return true;
}

// The analysis the helper writes when its window opens.
bool writeAnalysis(const QString &crashId)
{
    const ql::PendingCrashReport report = ql::CrashReportStore::instance().loadReport(crashId);
    QString errorText;
    if (!report.isFound() || !ql::refreshAnalysis(report, &errorText)) {
        std::fprintf(stderr, "analysis of %s failed: %s\n", qPrintable(crashId), qPrintable(errorText));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_fixtures <folder>\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString root = folder + QStringLiteral("/pristine");
    qputenv("QL_CRASH_ROOT", QFile::encodeName(root));

    const QByteArray log = ql::bench::generateLog(64 * MiB);
    const bool ok = writeFile(folder + QStringLiteral("/log64.log"), log)
        && copyDemoCrash(root + QStringLiteral("/bundle"))
        && writeFile(root + QStringLiteral("/bundle/raw/crash.log"), log)
        && writeDump(root + QStringLiteral("/bundle/raw/crash.dmp"), 256 * MiB, 256)
        && writeAnalysis(QStringLiteral("bundle"))
        && copyDemoCrash(root + QStringLiteral("/send"))
        && writeDump(root + QStringLiteral("/send/raw/crash.dmp"), 70 * MiB, 70)
        && writeAnalysis(QStringLiteral("send"))
        && copyDemoCrash(root + QStringLiteral("/small"))
        && copyDemoCrash(root + QStringLiteral("/biglog"))
        && writeFile(root + QStringLiteral("/biglog/raw/crash.log"), log);
    if (!ok) {
        std::fprintf(stderr, "could not write the fixtures into %s\n", qPrintable(folder));
        return 1;
    }
    return 0;
}
