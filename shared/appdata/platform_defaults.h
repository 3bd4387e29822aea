#pragma once

#include <QString>

// Fixed locations that differ between Windows and other systems, kept here
// so the shared code stays free of platform switches.
namespace ql::appdata_platform {

// Machine-wide data folder used when the environment names none:
// "C:/ProgramData" on Windows, "/var/lib" elsewhere.
QString fallbackProgramDataFolder();

// How long a save whose final rename failed is tried again: on Windows an
// antivirus, the indexer or a reader briefly holding the file makes the
// rename fail for a moment; elsewhere a rename fails for good.
int saveRetryWindowMs();

} // namespace ql::appdata_platform
