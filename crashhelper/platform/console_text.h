#pragma once

#include <QByteArray>
#include <QString>

// Text that console programs write, decoded the way each one encodes it.
namespace ql::platform {

// The archiver's error stream. PowerShell writes it in the console's OEM code
// page (850 for French Windows), not the ANSI one: "é" arrives as 0x82.
QString decodeArchiverMessages(const QByteArray &bytes);

// What the console debugger wrote to its output files: the ANSI code page on
// Windows (1252 for French Windows), UTF-8 elsewhere.
QString decodeDebuggerOutput(const QByteArray &bytes);

} // namespace ql::platform
