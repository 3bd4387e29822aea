/*
 * Archiver messages are decoded in the locale's encoding, debugger output always as UTF-8.
 */
#include "crashhelper/platform/console_text.h"

namespace ql::platform {

QString decodeArchiverMessages(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

QString decodeDebuggerOutput(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace ql::platform
