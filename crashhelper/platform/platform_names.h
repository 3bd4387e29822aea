#pragma once

#include <QString>
#include <QStringList>

// Names and fixed locations that differ between Windows and other systems,
// so the rest of the code reads the same everywhere.
namespace ql::platform {

// File name of the Quorlane application's executable ("Quorlane.exe" on Windows).
QString applicationExecutableName();

// File name of the console debugger looked up on PATH ("cdb.exe" on Windows).
QString debuggerExecutableName();

// Fixed install folders of the console debugger, tried last; empty elsewhere.
QStringList fixedDebuggerPaths();

// Program name of the command-line HTTP client ("curl.exe" on Windows).
QString curlProgramName();

// File-name suffix of executables: ".exe" on Windows, empty elsewhere.
QString executableSuffix();

} // namespace ql::platform
