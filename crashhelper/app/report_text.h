#pragma once

#include <QString>

namespace ql {

struct PendingCrashReport;

// The long plain text of the "Analyse immediate" panel for a found report.
// Every line is always present: missing values leave the label alone, and
// everything but the crash identifier comes from the report's analysis object.
QString buildReportText(const PendingCrashReport &report);

} // namespace ql
