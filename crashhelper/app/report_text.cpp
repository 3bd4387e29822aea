#include "crashhelper/app/report_text.h"

#include "crashhelper/analysis/frames.h"
#include "crashhelper/store/crash_report_store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>

namespace ql {
namespace {

QString text(const QJsonObject &object, QLatin1StringView key)
{
    return object.value(key).toString();
}

QString trimmed(const QJsonObject &object, QLatin1StringView key)
{
    return object.value(key).toString().trimmed();
}

QString yesNo(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool() ? QStringLiteral("oui") : QStringLiteral("non");
}

// A number converted the way a variant converts it: integers as digits,
// floating point in its shortest exact form (3.6e+06, 1234.5).
QString numberText(const QJsonValue &value)
{
    return value.isUndefined() ? QString() : value.toVariant().toString();
}

// The stack text trimmed; a very long one (a crash log of many MiB) only by
// its end, cut at a line start, after a line that says where the whole log
// is: a text view holding megabytes takes seconds to fill.
QString stackTextShown(const QJsonObject &analysis, const QString &logPath)
{
    const QString whole = analysis.value(QLatin1StringView("stackText")).toString();
    const QStringView stack = QStringView(whole).trimmed();
    if (stack.size() <= kReportStackTextLimit)
        return stack.toString();
    QStringView tail = stack.right(kReportStackTextLimit);
    const qsizetype lineStart = tail.indexOf(QLatin1Char('\n'));
    if (lineStart >= 0 && lineStart + 1 < tail.size())
        tail = tail.mid(lineStart + 1);
    return QStringLiteral("[Journal raccourci: seule la fin est affichee ici. Journal complet: ")
        + logPath + QStringLiteral("]\n") + tail;
}

} // namespace

QString buildReportText(const PendingCrashReport &report)
{
    const QJsonObject a = report.analysis;
    const QJsonObject symbols = a.value(QLatin1StringView("symbols")).toObject();
    const QJsonObject artifacts = a.value(QLatin1StringView("artifacts")).toObject();

    // Labels are concatenated rather than formatted so that a '%' inside a
    // value is never read as a placeholder.
    QStringList lines;
    lines << text(a, QLatin1StringView("summary"))
          << QString()
          << QStringLiteral("Crash ID: ") + report.crashId
          << QStringLiteral("Date UTC: ") + trimmed(a, QLatin1StringView("crashTimeUtc"))
          << QStringLiteral("Version: ") + trimmed(a, QLatin1StringView("appVersion"))
          << QStringLiteral("Commit: ") + trimmed(a, QLatin1StringView("buildCommitSha"))
          << QStringLiteral("Pipeline: ") + trimmed(a, QLatin1StringView("buildPipelineId"))
          << QStringLiteral("Canal: ") + trimmed(a, QLatin1StringView("buildChannel"))
          << QStringLiteral("Code exception: ") + trimmed(a, QLatin1StringView("exceptionCode"))
          << QStringLiteral("Adresse exception: ") + trimmed(a, QLatin1StringView("exceptionAddress"))
          << QStringLiteral("Module probable: ") + trimmed(a, QLatin1StringView("faultingModule"))
          << QStringLiteral("Fingerprint: ") + trimmed(a, QLatin1StringView("fingerprint"))
          << QStringLiteral("Uptime ms: ") + numberText(a.value(QLatin1StringView("uptimeMs")))
          << QStringLiteral("Dump present: ") + yesNo(a, QLatin1StringView("dumpPresent"))
          << QStringLiteral("PDB app presents: ") + yesNo(symbols, QLatin1StringView("appAvailable"))
          << QStringLiteral("PDB plugins presents: ")
                 + yesNo(symbols, QLatin1StringView("pluginAvailable"))
          << QString()
          << QStringLiteral("Artefacts:")
          << QStringLiteral("  crashDir: ") + text(artifacts, QLatin1StringView("crashDir"))
          << QStringLiteral("  dump: ") + text(artifacts, QLatin1StringView("dumpPath"))
          << QStringLiteral("  log: ") + text(artifacts, QLatin1StringView("logPath"))
          << QStringLiteral("  metadata: ") + text(artifacts, QLatin1StringView("rawMetadataPath"))
          << QStringLiteral("  analysis: ") + text(artifacts, QLatin1StringView("analysisPath"))
          << QString()
          << QStringLiteral("Top frames:");
    const QJsonArray frames = a.value(QLatin1StringView("topFrames")).toArray();
    // An object frame is shown as the fingerprint code reads it
    // ("module!symbol (file:line)"): an empty line would lose it.
    for (const QJsonValue &frame : frames)
        lines << QStringLiteral("  - ") + describeFrame(frame);
    lines << QString()
          << QStringLiteral("Stack complete:")
          << stackTextShown(a, text(artifacts, QLatin1StringView("logPath")));
    return lines.join(QLatin1Char('\n'));
}

} // namespace ql
