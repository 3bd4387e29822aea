#pragma once

#include <QString>

namespace ql {

struct PendingCrashReport;

// The long plain text of the "Analyse immediate" panel for a found report.
// Every line is always present: missing values leave the label alone, and
// everything but the crash identifier comes from the report's analysis object.
// A stack text longer than kReportStackTextLimit characters (after trimming)
// is shown by its end only: at most that many characters, from a line start,
// under one line "[Journal raccourci: ... Journal complet: <log path>]".
inline constexpr qsizetype kReportStackTextLimit = 256 * 1024;

QString buildReportText(const PendingCrashReport &report);

} // namespace ql
