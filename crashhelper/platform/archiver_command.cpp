#include "crashhelper/platform/archiver_command.h"

#include <QDir>

namespace ql::platform {

namespace {

bool isPowerShellQuote(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\'' || u == u'\u2018' || u == u'\u2019' || u == u'\u201A' || u == u'\u201B';
}

bool isWildcardCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'[' || u == u']' || u == u'*' || u == u'?' || u == u'`';
}

// -Path reads its text as a wildcard pattern: a folder such as
// "Jean [Admin]" would match nothing, or other folders. A backtick makes the
// next character literal, the backtick itself included.
QString wildcardEscaped(const QString &path)
{
    QString out;
    out.reserve(path.size() + 4);
    for (const QChar c : path) {
        if (isWildcardCharacter(c))
            out.append(QLatin1Char('`'));
        out.append(c);
    }
    return out;
}

// Inside a single-quoted PowerShell string, a doubled quote stands for itself.
QString quotedForPowerShell(const QString &text)
{
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        out.append(c);
        if (isPowerShellQuote(c))
            out.append(c);
    }
    return out;
}

} // namespace

QString powerShellCompressCommand(const QString &sourceFolder, const QString &archivePath)
{
    // Only the folder part of -Path is escaped: the trailing "\\*" is the one
    // wildcard meant. -LiteralPath is no way out: it takes the folder itself,
    // not its contents, as the archive's top level. Compress-Archive resolves
    // the folder of -DestinationPath as a wildcard pattern too, but takes the
    // file name as written, so only that folder part is escaped there.
    // One multi-argument arg() call: a "%2" inside the source path stays as it is.
    const QString archive = QDir::toNativeSeparators(archivePath);
    const qsizetype nameStart =
            qMax(archive.lastIndexOf(QLatin1Char('\\')), archive.lastIndexOf(QLatin1Char('/'))) + 1;
    const QString destination = wildcardEscaped(archive.left(nameStart)) + archive.mid(nameStart);
    return QStringLiteral("Compress-Archive -Path '%1\\*' -DestinationPath '%2' -Force")
        .arg(quotedForPowerShell(wildcardEscaped(QDir::toNativeSeparators(sourceFolder))),
             quotedForPowerShell(destination));
}

} // namespace ql::platform
