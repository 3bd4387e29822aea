#pragma once

#include <QString>

// Fixed locations that differ between Windows and other systems, kept here
// so the shared code stays free of platform switches.
namespace ql::appdata_platform {

// Machine-wide data folder used when the environment names none:
// "C:/ProgramData" on Windows, "/var/lib" elsewhere.
QString fallbackProgramDataFolder();

} // namespace ql::appdata_platform
