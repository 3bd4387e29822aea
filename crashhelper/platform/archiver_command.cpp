#include "crashhelper/platform/archiver_command.h"

#include <QDir>

namespace ql::platform {

namespace {

bool isPowerShellQuote(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\'' || u == u'\u2018' || u == u'\u2019' || u == u'\u201A' || u == u'\u201B';
}

// Inside a single-quoted PowerShell string, a doubled quote stands for itself.
QString quotedForPowerShell(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    QString out;
    out.reserve(native.size() + 4);
    for (const QChar c : native) {
        out.append(c);
        if (isPowerShellQuote(c))
            out.append(c);
    }
    return out;
}

} // namespace

QString powerShellCompressCommand(const QString &sourceFolder, const QString &archivePath)
{
    // One multi-argument arg() call: a "%2" inside the source path stays as it is.
    return QStringLiteral("Compress-Archive -Path '%1\\*' -DestinationPath '%2' -Force")
        .arg(quotedForPowerShell(sourceFolder), quotedForPowerShell(archivePath));
}

} // namespace ql::platform
