#include "crashhelper/bundle/bundle_builder.h"

#include "crashhelper/bundle/redaction.h"
#include "crashhelper/platform/file_copy.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/store/json_io.h"
#include "shared/appdata/file_safety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <memory>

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
    if (redact && (isRedactableTextFile(path) || isRotatedTextFile(source) || isTextContent(path)))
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
        // Half-written temporaries of interrupted saves are not the user's data.
        if (isLink(entry) || isAtomicSaveLeftover(entry.fileName()))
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

bool isJsonFile(const QString &path)
{
    return QFileInfo(path).suffix().trimmed().compare(QLatin1StringView("json"),
                                                      Qt::CaseInsensitive)
            == 0;
}

RedactionStreamStatus writeRedacted(const QString &source, QFile &input, QFileDevice &output,
                                    const CancelFlag &cancelFlag)
{
    if (isJsonFile(source))
        return redactJsonStream(input, output, cancelFlag);
    return redactTextStream(source, input, output, cancelFlag);
}

} // namespace

bool isRedactableTextFile(const QString &path)
{
    static const QSet<QString> suffixes{
            QStringLiteral("json"), QStringLiteral("txt"), QStringLiteral("log"),
            QStringLiteral("ini"),  QStringLiteral("cfg"), QStringLiteral("conf"),
            QStringLiteral("xml"),  QStringLiteral("md"),  QStringLiteral("csv"),
            QStringLiteral("yaml"), QStringLiteral("yml"),
            // JSON lines (event logs, breadcrumbs) carry tokens like any other log.
            QStringLiteral("jsonl")};
    return suffixes.contains(QFileInfo(path).suffix().trimmed().toLower());
}

bool copyFileIfExists(const QString &source, const QString &target, const CancelFlag &cancelFlag,
                      QString *errorText)
{
    if (cancelled(cancelFlag, errorText))
        return false;
    // A link, a FIFO or a folder in place of the file counts as missing; the
    // copy itself makes sure of it on the file it opens.
    if (!isPlainFile(source))
        return true;
    QDir().mkpath(QFileInfo(target).absolutePath());
    switch (platform::copyPlainFile(source, target, cancelFlag.get())) {
    case platform::FileCopyStatus::Copied:
    case platform::FileCopyStatus::SourceMissing:
        return true;
    case platform::FileCopyStatus::Cancelled:
        setErrorText(errorText, exportCancelledText());
        return false;
    case platform::FileCopyStatus::ReadFailed:
        setErrorText(errorText, QStringLiteral("Impossible de copier %1.").arg(nativePath(source)));
        return false;
    case platform::FileCopyStatus::WriteFailed:
        break;
    }
    setErrorText(errorText, QStringLiteral("Impossible de copier %1.").arg(nativePath(target)));
    return false;
}

bool copyRedactedFile(const QString &source, const QString &target, const CancelFlag &cancelFlag,
                      QString *errorText)
{
    if (cancelled(cancelFlag, errorText))
        return false;

    QFile input;
    if (!platform::openPlainFile(&input, source)) {
        setErrorText(errorText, QStringLiteral("Impossible d'ouvrir %1.").arg(nativePath(source)));
        return false;
    }

    const QString writeError = QStringLiteral("Impossible d'ecrire %1.").arg(nativePath(target));
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Written beside the target and renamed over it at the end, without the
    // forced sync of a save file; named as the atomic writer names its
    // temporaries, so that a copy cut short by a crash is never taken for data.
    auto output = std::make_unique<QTemporaryFile>(atomicSaveTemporaryTemplate(target));
    if (!output->open()) {
        setErrorText(errorText, writeError);
        return false;
    }
    RedactionStreamStatus status = writeRedacted(source, input, *output, cancelFlag);
    if (status == RedactionStreamStatus::Done && !output->flush())
        status = RedactionStreamStatus::WriteFailed;
    // A temporary file keeps its handle through close(); Windows renames no
    // open file, so the object goes before the rename.
    const QString staged = output->fileName();
    output->setAutoRemove(false);
    output.reset();
    if (status == RedactionStreamStatus::Done && isCancellationRequested(cancelFlag))
        status = RedactionStreamStatus::Cancelled;
    if (status == RedactionStreamStatus::Done) {
        if (platform::replaceFile(staged, target))
            return true;
        status = RedactionStreamStatus::WriteFailed;
    }
    QFile::remove(staged);

    switch (status) {
    case RedactionStreamStatus::Cancelled:
        setErrorText(errorText, exportCancelledText());
        break;
    case RedactionStreamStatus::ReadFailed:
        setErrorText(errorText, QStringLiteral("Impossible de lire %1.").arg(nativePath(source)));
        break;
    default:
        setErrorText(errorText, writeError);
        break;
    }
    return false;
}

bool copyPath(const QString &source, const QString &target, bool redact,
              const CancelFlag &cancelFlag, QString *errorText)
{
    if (cancelled(cancelFlag, errorText))
        return false;
    const QFileInfo info(source);
    // A link is never followed, not even at the top.
    if (!info.exists() || isLink(info))
        return true;
    if (!info.isDir())
        return copyOneFile(info, target, redact, cancelFlag, errorText);

    QDir().mkpath(target);
    const QString guard = QFileInfo(target).canonicalFilePath();
    return copyTree(source, target, redact, guard, cancelFlag, errorText);
}

} // namespace ql
