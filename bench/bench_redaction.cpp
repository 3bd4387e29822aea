// Throughput of the redaction step on a generated 64 MiB log and a generated
// 16 MiB JSON file, in MiB/s of input. The inputs come from a fixed seed so
// that figures from different builds can be compared; build in Release.

#include "bench/bench_log.h"
#include "crashhelper/bundle/redaction.h"

#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using ql::bench::randomWord;

constexpr qsizetype MiB = 1024 * 1024;
constexpr int Runs = 3;

// A users-and-settings document with nesting, sensitive members at several
// depths and inline secrets in free text.
QByteArray generateJson(qsizetype size)
{
    QRandomGenerator random(20250201);
    QJsonArray users;
    qsizetype estimated = 0;
    while (estimated < size) {
        const QString login = QString::fromLatin1(randomWord(random, 4, 12));
        QJsonObject user{
            {QStringLiteral("login"), login},
            {QStringLiteral("displayName"), QString::fromLatin1(randomWord(random, 4, 20))},
            {QStringLiteral("passwordHash"), QString::fromLatin1(randomWord(random, 64, 64))},
            {QStringLiteral("salt"), QString::fromLatin1(randomWord(random, 16, 16))},
            {QStringLiteral("createdAt"), QStringLiteral("2025-01-31T14:05:09.123Z")},
            {QStringLiteral("loginCount"), random.bounded(1000)},
            {QStringLiteral("admin"), random.bounded(10) == 0},
            {QStringLiteral("settings"),
             QJsonObject{{QStringLiteral("theme"), QStringLiteral("dark")},
                         {QStringLiteral("recent"), QJsonArray{QString::fromLatin1(randomWord(random, 8, 30)),
                                                               QString::fromLatin1(randomWord(random, 8, 30))}},
                         {QStringLiteral("sync"),
                          QJsonObject{{QStringLiteral("url"), QStringLiteral("https://sync.example/api")},
                                      {QStringLiteral("accessToken"),
                                       QString::fromLatin1(randomWord(random, 32, 32))},
                                      {QStringLiteral("intervalSeconds"), 300}}}}},
            {QStringLiteral("notes"),
             random.bounded(10) == 0
                     ? QStringLiteral("temporary password: ") + QString::fromLatin1(randomWord(random, 8, 12))
                     : QString::fromLatin1(randomWord(random, 10, 60))}};
        users.append(user);
        // Inside the document every line of a user is indented two levels deeper.
        const QByteArray alone = QJsonDocument(user).toJson(QJsonDocument::Indented);
        estimated += alone.size() + 8 * alone.count('\n') + 2;
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("users"), users}}).toJson(QJsonDocument::Indented);
}

// Best of a few runs, in MiB/s of input. `work` returns the size of what it
// produced, or -1 when that is not a byte count.
void measure(const char *label, qsizetype inputSize, const std::function<qsizetype()> &work)
{
    qint64 best = -1;
    qsizetype outputSize = 0;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        outputSize = work();
        const qint64 elapsed = timer.nsecsElapsed();
        best = best < 0 ? elapsed : std::min(best, elapsed);
    }
    const double seconds = double(best) / 1e9;
    const double throughput = double(inputSize) / double(MiB) / seconds;
    std::printf("%-30s %6.2f MiB in %6.3f s  %7.1f MiB/s", label, double(inputSize) / double(MiB),
                seconds, throughput);
    if (outputSize >= 0)
        std::printf("  (output %.2f MiB)", double(outputSize) / double(MiB));
    std::printf("\n");
}

QByteArray streamRedaction(const QByteArray &input)
{
    QBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ql::redactTextStream(QStringLiteral("quorlane.log"), in, out);
    return out.data();
}

// The bundle's path for a ".json" file in the writer's indented form: streamed
// into a file; -1 when it did not take the streamed way.
qsizetype streamJsonRedaction(const QByteArray &input)
{
    QBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    QTemporaryFile out;
    if (!out.open())
        return -1;
    ql::JsonRedactionPath path = ql::JsonRedactionPath::Parsed;
    if (ql::redactJsonStream(in, out, {}, &path) != ql::RedactionStreamStatus::Done
        || path != ql::JsonRedactionPath::Streamed)
        return -1;
    return out.size();
}

// "--file <in> <out>": streams one log file to another, as the bundle copy
// does, and prints the time; for side-by-side runs with sed.
int redactFile(const QString &inputPath, const QString &outputPath)
{
    QElapsedTimer timer;
    timer.start();
    QFile in(inputPath);
    QFile out(outputPath);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    const ql::RedactionStreamStatus status = ql::redactTextStream(inputPath, in, out);
    out.close();
    std::printf("%.3f s  %.1f MiB/s\n", double(timer.nsecsElapsed()) / 1e9,
                double(in.size()) / double(MiB) / (double(timer.nsecsElapsed()) / 1e9));
    return status == ql::RedactionStreamStatus::Done ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && QByteArray(argv[1]) == "--file")
        return redactFile(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    const QByteArray log = ql::bench::generateLog(64 * MiB);
    const QByteArray json = generateJson(16 * MiB);
    std::printf("best of %d runs\n", Runs);

    measure("log, redactFileContent", log.size(), [&] {
        return ql::redactFileContent(QStringLiteral("quorlane.log"), log).size();
    });
    measure("log, redactTextStream", log.size(), [&] { return streamRedaction(log).size(); });
    if (streamRedaction(log) != ql::redactFileContent(QStringLiteral("quorlane.log"), log)) {
        std::printf("the streamed output differs from the whole-text output\n");
        return 1;
    }
    const QString logText = QString::fromUtf8(log);
    measure("log, redactText only", log.size(), [&] { return ql::redactText(logText).size(); });
    measure("json, redactFileContent", json.size(), [&] {
        return ql::redactFileContent(QStringLiteral("users.json"), json).size();
    });
    measure("json, redactJsonStream", json.size(), [&] { return streamJsonRedaction(json); });
    // An analysis document: a few members and the crash log as one text.
    const QByteArray analysis = QJsonDocument(QJsonObject{
            {QStringLiteral("fingerprint"), QStringLiteral("ql2-0123456789abcdef")},
            {QStringLiteral("stackText"), QString::fromUtf8(log.first(16 * MiB))}})
                                        .toJson(QJsonDocument::Indented);
    measure("analysis, redactJsonStream", analysis.size(),
            [&] { return streamJsonRedaction(analysis); });
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    measure("json, redactJsonObject only", json.size(), [&] {
        // The result is looked at so that the call cannot be dropped.
        return ql::redactJsonObject(object).isEmpty() ? qsizetype(0) : qsizetype(-1);
    });
    return 0;
}
