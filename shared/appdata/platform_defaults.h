#pragma once

#include <QString>

// Fixed locations and file operations that differ between Windows and other
// systems, kept here so the shared code stays free of platform switches.
namespace ql::appdata_platform {

// Machine-wide data folder used when the environment names none:
// "C:/ProgramData" on Windows, "/var/lib" elsewhere.
QString fallbackProgramDataFolder();

// Renames the file `from` to `to` in one step, replacing whatever `to` was
// (a link itself, never its target); both in the same folder. No flush to
// the disk is waited for.
bool replaceFile(const QString &from, const QString &to);

} // namespace ql::appdata_platform
