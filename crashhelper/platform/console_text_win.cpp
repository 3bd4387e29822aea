/*
 * Turns bytes from a child's console output into text on Windows: archiver messages are read in
 * the OEM code page and debugger output in the ANSI code page, both through one decoder.
 */
#include "crashhelper/platform/console_text.h"

#include <windows.h>

namespace ql::platform {

namespace {

QString decodeCodePage(UINT codePage, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    const int size = MultiByteToWideChar(codePage, 0, bytes.constData(), int(bytes.size()),
                                         nullptr, 0);
    // When the bytes cannot be converted, each byte becomes one character, so the text is kept
    // rather than lost.
    if (size <= 0)
        return QString::fromLatin1(bytes);
    QString text(size, Qt::Uninitialized);
    MultiByteToWideChar(codePage, 0, bytes.constData(), int(bytes.size()),
                        reinterpret_cast<wchar_t *>(text.data()), size);
    return text;
}

} // namespace

QString decodeArchiverMessages(const QByteArray &bytes)
{
    return decodeCodePage(GetOEMCP(), bytes);
}

QString decodeDebuggerOutput(const QByteArray &bytes)
{
    return decodeCodePage(CP_ACP, bytes);
}

} // namespace ql::platform
