#include "crashhelper/bundle/bundle_builder.h"

#include "crashhelper/bundle/redaction.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/json_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace ql {

namespace {

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool cancelled(const CancelFlag &cancelFlag, QString *errorText)
{
    if (!isCancellationRequested(cancelFlag))
        return false;
    setErrorText(errorText, exportCancelledText());
    return true;
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// A rotated log such as "quorlane.log.3" is still a log: its last suffix is
// a number, the one before it text-like. Copied raw it would carry the
// secrets that the current log has redacted.
bool isRotatedTextFile(const QFileInfo &info)
{
    const QString suffix = info.suffix().trimmed();
    if (suffix.isEmpty())
        return false;
    for (const QChar c : suffix) {
        if (!c.isDigit())
            return false;
    }
    return isRedactableTextFile(info.completeBaseName());
}

bool copyOneFile(const QFileInfo &source, const QString &target, bool redact,
                 const CancelFlag &cancelFlag, QString *errorText)
{
    const QString path = source.filePath();
    if (redact && (isRedactableTextFile(path) || isRotatedTextFile(source)))
        return copyRedactedFile(path, target, cancelFlag, errorText);
    return copyFileIfExists(path, target, cancelFlag, errorText);
}

// `guard` is the canonical path of the outermost target: a sub-folder that
// is it or holds it is skipped, so a tree is never copied into itself.
bool copyTree(const QString &source, const QString &target, bool redact, const QString &guard,
              const CancelFlag &cancelFlag, QString *errorText)
{
    QDir().mkpath(target);
    // Links are left out, never followed: a link inside a data folder must not
    // pull files from elsewhere on the machine into the bundle.
    const QFileInfoList entries = QDir(source).entryInfoList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (cancelled(cancelFlag, errorText))
            return false;
        if (isLink(entry))
            continue;
        const QString entryTarget = joinPath(target, entry.fileName());
        if (entry.isDir()) {
            const QString canonical = entry.canonicalFilePath();
            if (!guard.isEmpty()
                && (guard == canonical || guard.startsWith(canonical + QLatin1Char('/'))))
                continue;
            if (!copyTree(entry.filePath(), entryTarget, redact, guard, cancelFlag, errorText))
                return false;
        } else if (!copyOneFile(entry, entryTarget, redact, cancelFlag, errorText)) {
            return false;
        }
    }
    return true;
}

// QSaveFile writes through a link at its target; drop the link instead.
void removeLinkAt(const QString &path)
{
    if (isLink(QFileInfo(path)))
        QFile::remove(path);
}

} // namespace

bool isRedactableTextFile(const QString &path)
{
    static const QSet<QString> suffixes{
            QStringLiteral("json"), QStringLiteral("txt"), QStringLiteral("log"),
            QStringLiteral("ini"),  QStringLiteral("cfg"), QStringLiteral("conf"),
            QStringLiteral("xml"),  QStringLiteral("md"),  QStringLiteral("csv"),
            QStringLiteral("yaml"), QStringLiteral("yml")};
    return suffixes.contains(QFileInfo(path).suffix().trimmed().toLower());
}

bool copyFileIfExists(const QString &source, const QString &target, const CancelFlag &cancelFlag,
                      QString *errorText)
{
    if (cancelled(cancelFlag, errorText))
        return false;
    if (!QFileInfo::exists(source))
        return true;
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    if (cancelled(cancelFlag, errorText))
        return false;
    if (!QFile::copy(source, target)) {
        setErrorText(errorText, QStringLiteral("Impossible de copier %1.").arg(nativePath(source)));
        return false;
    }
    return true;
}

bool copyRedactedFile(const QString &source, const QString &target, const CancelFlag &cancelFlag,
                      QString *errorText)
{
    if (cancelled(cancelFlag, errorText))
        return false;

    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        setErrorText(errorText, QStringLiteral("Impossible d'ouvrir %1.").arg(nativePath(source)));
        return false;
    }
    QByteArray content = input.readAll();
    // A copy cut short by a read error must not pass for the whole file.
    const bool readFailed = input.error() != QFileDevice::NoError;
    input.close();
    if (cancelled(cancelFlag, errorText))
        return false;
    if (readFailed) {
        setErrorText(errorText, QStringLiteral("Impossible de lire %1.").arg(nativePath(source)));
        return false;
    }

    content = redactFileContent(source, content);

    const QString writeError = QStringLiteral("Impossible d'ecrire %1.").arg(nativePath(target));
    QDir().mkpath(QFileInfo(target).absolutePath());
    removeLinkAt(target);
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly)) {
        setErrorText(errorText, writeError);
        return false;
    }
    const bool written = output.write(content) == content.size();
    if (cancelled(cancelFlag, errorText)) {
        output.cancelWriting();
        return false;
    }
    if (!written || !output.commit()) {
        output.cancelWriting();
        setErrorText(errorText, writeError);
        return false;
    }
    return true;
}

bool copyPath(const QString &source, const QString &target, bool redact,
              const CancelFlag &cancelFlag, QString *errorText)
{
    if (cancelled(cancelFlag, errorText))
        return false;
    const QFileInfo info(source);
    if (!info.exists())
        return true;
    if (!info.isDir())
        return copyOneFile(info, target, redact, cancelFlag, errorText);

    QDir().mkpath(target);
    const QString guard = QFileInfo(target).canonicalFilePath();
    return copyTree(source, target, redact, guard, cancelFlag, errorText);
}

} // namespace ql
