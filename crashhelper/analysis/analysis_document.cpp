#include "crashhelper/analysis/analysis_document.h"

#include "crashhelper/analysis/app_locations.h"
#include "crashhelper/analysis/frames.h"
#include "crashhelper/store/crash_report_store.h"
#include "crashhelper/store/json_io.h"
#include "shared/appdata/file_safety.h"

#include <QBuffer>
#include <cstring>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace ql {
namespace {

const QString kFullDecode = QStringLiteral("fullDecode");

QString metadataText(const QJsonObject &metadata, const char *key)
{
    const QJsonValue value = metadata.value(QLatin1StringView(key));
    return value.isString() ? value.toString() : QString();
}

QJsonArray metadataArray(const QJsonObject &metadata, const char *key)
{
    const QJsonValue value = metadata.value(QLatin1StringView(key));
    return value.isArray() ? value.toArray() : QJsonArray();
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The decode state belongs to the full decode; a rebuild keeps it and only
// brings the two output paths up to date.
QJsonObject carriedFullDecode(const PendingCrashReport &report)
{
    // Only this member is parsed: the rest holds the whole crash log.
    const QJsonValue value = isPlainDirectory(report.analysisDir)
        ? readJsonMember(report.analysisPath, kFullDecode)
        : QJsonValue();
    QJsonObject fullDecode = value.isObject() ? value.toObject() : QJsonObject();
    if (fullDecode.isEmpty()) {
        fullDecode.insert(QStringLiteral("status"), QStringLiteral("not-started"));
        fullDecode.insert(QStringLiteral("message"),
                          QStringLiteral("Le decodage complet n'a pas encore ete tente."));
    }
    fullDecode.insert(QStringLiteral("outputPath"), nativePath(report.fullDecodePath));
    fullDecode.insert(QStringLiteral("stderrPath"), nativePath(report.fullDecodeStderrPath));
    return fullDecode;
}

// Only a regular file in a real raw/ folder: a link could pull an outside
// file into the document, and a FIFO would block the read for good.
bool openCrashLog(const PendingCrashReport &report, QFile *file)
{
    if (!isPlainDirectory(report.rawDir) || !isPlainFile(report.logPath))
        return false;
    file->setFileName(report.logPath);
    return file->open(QIODevice::ReadOnly);
}

// Read whole and cut off every carriage return, as a text-mode read does, but
// without its per-chunk pass: the log may be tens of MiB. UTF-8 bytes.
QByteArray crashLogBytes(const PendingCrashReport &report)
{
    QFile file;
    if (!openCrashLog(report, &file))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.contains('\r'))
        bytes.removeIf([](char c) { return c == '\r'; });
    return bytes;
}

const QString kStackText = QStringLiteral("stackText");

// What the handed-back document keeps of the stack text: the whole of a
// normal one; of one over kKeptStackTextBytes only its end, which is all a
// reader of the window's report shows. Converting tens of MiB costs seconds.
// The end of that many bytes holds more than kKeptStackTextMinChars
// characters whatever they are, unless it is mostly blank; then it is whole.
constexpr qsizetype kKeptStackTextBytes = 1280 * 1024;
constexpr qsizetype kKeptStackTextMinChars = 300 * 1024;

QString stackTextKept(const PendingCrashReport &report, const StreamedText &stackText)
{
    if (stackText.size <= kKeptStackTextBytes)
        return QString::fromUtf8(stackText.end);
    QByteArrayView end(stackText.end);
    // Not inside a character: UTF-8 continuation bytes are 10xxxxxx.
    while (!end.isEmpty() && (uchar(end.front()) & 0xC0) == 0x80)
        end = end.sliced(1);
    QString kept = QString::fromUtf8(end);
    if (QStringView(kept).trimmed().size() < kKeptStackTextMinChars)
        return QString::fromUtf8(crashLogBytes(report));
    return kept;
}

// As a later load would parse it back (numbers take the type the file's text
// gives them). Not by parsing the file: the framework's parser is slowest on
// a long text full of escaped line feeds.
QJsonObject asLoaded(const QJsonObject &members)
{
    return QJsonDocument::fromJson(QJsonDocument(members).toJson(QJsonDocument::Compact)).object();
}

// What the writer below reads of the crash log (its size and end, carriage
// returns dropped as it drops them), read without writing anything.
StreamedText scanCrashLog(const PendingCrashReport &report)
{
    StreamedText text;
    QFile log;
    if (!openCrashLog(report, &log))
        return text;
    constexpr qsizetype kChunk = 1024 * 1024;
    QByteArray chunk(kChunk, Qt::Uninitialized);
    text.end.reserve(2 * kKeptStackTextBytes + kChunk);
    for (;;) {
        const qint64 read = log.read(chunk.data(), kChunk);
        // A read error ends the text, as it ends the writer's.
        if (read <= 0)
            break;
        QByteArrayView piece(chunk.constData(), read);
        QByteArray stripped;
        if (piece.contains('\r')) {
            stripped = piece.toByteArray();
            stripped.removeIf([](char c) { return c == '\r'; });
            piece = stripped;
        }
        text.size += piece.size();
        text.end.append(piece);
        if (text.end.size() > 2 * kKeptStackTextBytes) {
            const qsizetype drop = text.end.size() - kKeptStackTextBytes;
            std::memmove(text.end.data(), text.end.constData() + drop,
                         size_t(kKeptStackTextBytes));
            text.end.resize(kKeptStackTextBytes);
        }
    }
    if (text.end.size() > kKeptStackTextBytes)
        text.end = text.end.last(kKeptStackTextBytes);
    return text;
}

// The document is written with the crash log streamed into its stack text:
// tens of MiB never sit in memory, in UTF-8 or converted.
bool writeDocument(const PendingCrashReport &report, const QJsonObject &members,
                   QString *errorText, QJsonObject *written)
{
    if (!isAnalysisFolderUsable(report)) {
        setErrorText(errorText, QStringLiteral("Impossible d'ouvrir %1.")
                                    .arg(QDir::toNativeSeparators(report.analysisPath)));
        return false;
    }
    QFile log;
    QBuffer noLog; // a log that cannot be read gives an empty stack text
    noLog.open(QIODevice::ReadOnly);
    QIODevice &source = openCrashLog(report, &log) ? static_cast<QIODevice &>(log) : noLog;
    StreamedText stackText;
    const bool saved = writeFileAtomicallyInside(
        report.crashDir, report.analysisPath,
        [&](QIODevice &out) {
            return writeIndentedJsonWithStreamedText(out, members, kStackText, source,
                                                     kKeptStackTextBytes, &stackText);
        },
        errorText,
        // Rebuilt from the raw files at every start: not worth waiting for the disk.
        AtomicSaveSync::Unsynced);
    if (!saved)
        return false;
    if (written) {
        // As a later load would parse it back (numbers take the type the
        // file's text gives them). Not by parsing the file: the framework's
        // parser is slowest on a long text full of escaped line feeds.
        *written = asLoaded(members);
        written->insert(kStackText, stackTextKept(report, stackText));
    }
    return true;
}

QJsonObject artifactPaths(const PendingCrashReport &report)
{
    QJsonObject artifacts;
    artifacts.insert(QStringLiteral("crashDir"), nativePath(report.crashDir));
    artifacts.insert(QStringLiteral("dumpPath"), nativePath(report.dumpPath));
    artifacts.insert(QStringLiteral("logPath"), nativePath(report.logPath));
    artifacts.insert(QStringLiteral("rawMetadataPath"), nativePath(report.rawMetadataPath));
    artifacts.insert(QStringLiteral("statePath"), nativePath(report.statePath));
    artifacts.insert(QStringLiteral("analysisPath"), nativePath(report.analysisPath));
    artifacts.insert(QStringLiteral("fullDecodePath"), nativePath(report.fullDecodePath));
    artifacts.insert(QStringLiteral("fullDecodeStderrPath"),
                     nativePath(report.fullDecodeStderrPath));
    return artifacts;
}

QJsonObject symbolAvailability(const PendingCrashReport &report, const QString &helperDir)
{
    const QString executable = applicationExecutablePath(report, helperDir);
    const QString appDir = applicationDirectory(report, helperDir);
    const QStringList roots = symbolRoots(report, helperDir);

    const QString moduleBaseName =
        executable.isEmpty() ? QString() : QFileInfo(executable).completeBaseName();
    const bool appAvailable = hasProgramDatabase(appDir, moduleBaseName);

    const QString cleanAppDir = QDir::cleanPath(appDir);
    bool pluginAvailable = false;
    for (const QString &root : roots) {
        if (root.compare(cleanAppDir, Qt::CaseInsensitive) == 0)
            continue;
        if (hasProgramDatabase(root, QString())) {
            pluginAvailable = true;
            break;
        }
    }

    QJsonObject symbols;
    symbols.insert(QStringLiteral("appAvailable"), appAvailable);
    symbols.insert(QStringLiteral("pluginAvailable"), pluginAvailable);
    symbols.insert(QStringLiteral("roots"), QJsonArray::fromStringList(roots));
    return symbols;
}

// A report that was not found has no analysis path to write to.
bool checkFound(const PendingCrashReport &report, QString *errorText)
{
    if (report.isFound())
        return true;
    setErrorText(errorText, QStringLiteral("Crash introuvable: %1").arg(report.crashId));
    return false;
}

} // namespace

QJsonObject buildAnalysis(const PendingCrashReport &report)
{
    return buildAnalysis(report, helperExecutableDirectory());
}

namespace {

QJsonObject buildDocument(const PendingCrashReport &report, const QString &helperDir)
{
    const QJsonObject &metadata = report.metadata;

    QString fingerprint = metadataText(metadata, "fingerprint").trimmed();
    if (fingerprint.isEmpty())
        fingerprint = computeFingerprint(metadata);

    const QJsonValue uptime = metadata.value(QLatin1StringView("uptimeMs"));

    QJsonObject document;
    document.insert(QStringLiteral("schemaVersion"), 1);
    document.insert(QStringLiteral("generatedAtUtc"), currentIsoTimestampUtc());
    document.insert(QStringLiteral("summary"), analysisSummary(report));
    document.insert(QStringLiteral("crashId"), report.crashId);
    document.insert(QStringLiteral("crashTimeUtc"), report.capturedAtUtc.isValid()
                                                        ? isoTimestampUtc(report.capturedAtUtc)
                                                        : QString());
    static const char *const copiedTexts[] = {
        "appName",       "appVersion",       "buildCommitSha", "buildPipelineId",
        "buildChannel",  "buildDateUtc",     "exceptionCode",  "exceptionAddress",
        "faultingModule"};
    for (const char *key : copiedTexts)
        document.insert(QString::fromLatin1(key), metadataText(metadata, key));
    document.insert(QStringLiteral("fingerprint"), fingerprint);
    document.insert(QStringLiteral("uptimeMs"), uptime.isDouble() ? uptime.toDouble() : -1.0);
    document.insert(QStringLiteral("topFrames"), metadataArray(metadata, "topFrames"));
    document.insert(QStringLiteral("launchArgs"), metadataArray(metadata, "launchArgs"));

    document.insert(QStringLiteral("dumpPresent"), hasDumpFile(report));
    document.insert(QStringLiteral("artifacts"), artifactPaths(report));
    document.insert(QStringLiteral("symbols"), symbolAvailability(report, helperDir));
    document.insert(kFullDecode, carriedFullDecode(report));
    return document;
}

} // namespace

QJsonObject buildAnalysis(const PendingCrashReport &report, const QString &helperDir)
{
    QJsonObject document = buildDocument(report, helperDir);
    document.insert(kStackText, QString::fromUtf8(crashLogBytes(report)));
    return document;
}

bool refreshAnalysis(const PendingCrashReport &report, QString *errorText, QJsonObject *written)
{
    return checkFound(report, errorText)
        && writeDocument(report, buildDocument(report, helperExecutableDirectory()), errorText,
                         written);
}

QJsonObject analysisMembers(const PendingCrashReport &report)
{
    return buildDocument(report, helperExecutableDirectory());
}

QJsonObject analysisAsWritten(const PendingCrashReport &report, const QJsonObject &members)
{
    QJsonObject document = asLoaded(members);
    document.insert(kStackText, stackTextKept(report, scanCrashLog(report)));
    return document;
}

bool writeAnalysis(const PendingCrashReport &report, const QJsonObject &members,
                   QString *errorText, QJsonObject *written)
{
    return checkFound(report, errorText) && writeDocument(report, members, errorText, written);
}

bool updateFullDecode(const PendingCrashReport &report, const QString &status,
                      const QString &message, const QString &cdbPath, const QString &symbolPath,
                      QString *errorText, QJsonObject *written)
{
    if (!checkFound(report, errorText))
        return false;
    QJsonObject document = buildDocument(report, helperExecutableDirectory());
    QJsonObject fullDecode = document.value(kFullDecode).toObject();
    fullDecode.insert(QStringLiteral("status"), status.trimmed());
    fullDecode.insert(QStringLiteral("message"), message.trimmed());
    fullDecode.insert(QStringLiteral("cdbPath"), cdbPath.trimmed());
    fullDecode.insert(QStringLiteral("symbolPath"), symbolPath.trimmed());
    document.insert(kFullDecode, fullDecode);
    document.insert(QStringLiteral("generatedAtUtc"), currentIsoTimestampUtc());
    return writeDocument(report, document, errorText, written);
}

bool hasDumpFile(const PendingCrashReport &report)
{
    return isPlainDirectory(report.rawDir) && isPlainFile(report.dumpPath);
}

bool isAnalysisFolderUsable(const PendingCrashReport &report)
{
    if (report.analysisDir.isEmpty())
        return false;
    const QFileInfo folder(report.analysisDir);
    return isPlainDirectory(report.analysisDir) || !(folder.exists() || folder.isSymLink());
}

QString analysisSummary(const PendingCrashReport &report)
{
    const QString when = report.capturedAtUtc.isValid()
        ? report.capturedAtUtc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
        : QStringLiteral("heure inconnue");
    QString text = QStringLiteral("Quorlane a crash le ") + when + QLatin1Char('.');

    const QString exceptionCode = metadataText(report.metadata, "exceptionCode");
    if (!exceptionCode.isEmpty())
        text += QStringLiteral(" Code exception: ") + exceptionCode + QLatin1Char('.');
    const QString faultingModule = metadataText(report.metadata, "faultingModule");
    if (!faultingModule.isEmpty())
        text += QStringLiteral(" Module probable: ") + faultingModule + QLatin1Char('.');
    return text.trimmed();
}

} // namespace ql
