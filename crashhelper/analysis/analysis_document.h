#pragma once

#include <QJsonObject>
#include <QString>

namespace ql {

struct PendingCrashReport;

// The immediate analysis document (analysis/analysis.json of a crash folder).
// It is rebuilt from the folder at every write; only its `fullDecode` object
// survives from the previous file. Writes go through the atomic JSON writer:
// on failure the previous file stays and `errorText` (when given) gets
// "Impossible d'ouvrir %1." or "Impossible d'ecrire %1.".

// The document as it would be written now; reads the disk, writes nothing.
// `helperDir` stands for the helper's own folder when locating the application.
QJsonObject buildAnalysis(const PendingCrashReport &report);
QJsonObject buildAnalysis(const PendingCrashReport &report, const QString &helperDir);

// Rebuilds the document and writes it to the report's `analysisPath`. On
// success `written` (when given) gets the document as loadReport would read
// it back, so that a caller need not parse the file it has just written;
// of a stack text over 1.25 MiB it keeps only the end (more than the report
// text shows), since the whole would cost seconds to convert.
bool refreshAnalysis(const PendingCrashReport &report, QString *errorText = nullptr,
                     QJsonObject *written = nullptr);

// refreshAnalysis in two steps, for a window that shows the analysis before
// the file is written: the members of the document (all but the stack text,
// fixed now, time stamp included), then what `written` would hold for them,
// read from the crash log without writing anything, and the write itself,
// which may come later (on a worker) and streams the log into the file.
QJsonObject analysisMembers(const PendingCrashReport &report);
QJsonObject analysisAsWritten(const PendingCrashReport &report, const QJsonObject &members);
bool writeAnalysis(const PendingCrashReport &report, const QJsonObject &members,
                   QString *errorText = nullptr, QJsonObject *written = nullptr);

// Rebuilds the document with the given full-decode state (each text trimmed)
// and writes it; `written` as above.
bool updateFullDecode(const PendingCrashReport &report, const QString &status,
                      const QString &message, const QString &cdbPath, const QString &symbolPath,
                      QString *errorText = nullptr, QJsonObject *written = nullptr);

// Whether the report has a minidump to decode: a regular file at `dumpPath`
// in a `raw` folder that is not a link. A folder, FIFO or link there is none.
bool hasDumpFile(const PendingCrashReport &report);

// Whether the report's `analysis` folder can be written into: missing (it is
// then created) or a real folder. A link there is never written through.
bool isAnalysisFolderUsable(const PendingCrashReport &report);

// One sentence: when the crash happened (local time), its exception code and
// its faulting module when known.
QString analysisSummary(const PendingCrashReport &report);

} // namespace ql
