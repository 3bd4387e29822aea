#include "shared/appdata/file_safety.h"

#include "shared/appdata/platform_defaults.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <filesystem>
#include <system_error>

namespace ql {
namespace {

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

void setError(QString *errorText, const char *format, const QString &path)
{
    if (errorText)
        *errorText = QString::fromLatin1(format).arg(QDir::toNativeSeparators(path));
}

// Every temporary of the writer starts with this; nothing a person or the
// application names ends up looking like one.
const QLatin1StringView kTemporaryPrefix(".ql-save-");

QString randomSuffix()
{
    static const char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]));
    return suffix;
}

// Replaces `to` with `from` in one step (rename(2), MoveFileEx with
// replacement on Windows), a file or a link at `to` included.
bool renameOver(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), error);
    return !error;
}

// renameOver for a finished temporary: on Windows a reader holding `to`
// without delete sharing (an antivirus, the indexer, a program following the
// file) makes the rename fail for a moment, so it is tried again for a while
// (see saveRetryWindowMs). The content is ready, however it was produced.
bool renameOverOnceFree(const QString &from, const QString &to)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!renameOver(from, to)) {
        if (elapsed.elapsed() >= appdata_platform::saveRetryWindowMs())
            return false;
        QThread::msleep(25);
    }
    return true;
}

} // namespace

bool isPlainFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // isFile() is false for FIFOs, sockets and devices; the link test looks at
    // the entry itself rather than what it points to.
    return !isLink(info) && info.isFile();
}

bool isPlainDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return !isLink(info) && info.isDir();
}

bool isPlainFileUnder(const QString &root, const QString &path)
{
    if (root.isEmpty())
        return false;
    // A root such as "D:/" or "/" already ends with its separator.
    QString folder = QDir::cleanPath(root);
    if (!folder.endsWith(QLatin1Char('/')))
        folder.append(QLatin1Char('/'));
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(folder) || clean.size() == folder.size())
        return false;
    const QStringList steps = clean.mid(folder.size()).split(QLatin1Char('/'));
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        if (steps.at(i) == QLatin1StringView(".."))
            return false;
        folder += steps.at(i);
        if (!isPlainDirectory(folder))
            return false;
        folder += QLatin1Char('/');
    }
    return isPlainFile(clean);
}

bool readPlainFile(const QString &path, QByteArray *content)
{
    content->clear();
    if (!isPlainFile(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        content->clear();
        return false;
    }
    return true;
}

QString atomicSaveTemporaryTemplate(const QString &path)
{
    const QFileInfo target(path);
    return QDir(target.path()).filePath(kTemporaryPrefix + target.fileName()
                                        + QStringLiteral(".XXXXXX"));
}

bool isAtomicSaveLeftover(const QString &fileName)
{
    // "<prefix><name>.XXXXXX", or the save file's own temporary of that,
    // "<prefix><name>.XXXXXX.XXXXXX", where the system names one.
    static const QRegularExpression pattern(
            QStringLiteral("^\\.ql-save-.+\\.[A-Za-z0-9]{6}$"));
    return pattern.match(fileName).hasMatch();
}

void removeAtomicSaveLeftovers(const QString &path)
{
    const QFileInfo target(path);
    const QDir folder = target.dir();
    const QRegularExpression own(QStringLiteral("^%1%2(\\.[A-Za-z0-9]{6}){1,2}$")
                                         .arg(QRegularExpression::escape(kTemporaryPrefix),
                                              QRegularExpression::escape(target.fileName())));
    const QStringList names = folder.entryList({kTemporaryPrefix + target.fileName() + QStringLiteral(".*")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (const QString &name : names) {
        if (!own.match(name).hasMatch())
            continue;
        const QFileInfo leftover(folder.filePath(name));
        if (!isLink(leftover) && leftover.lastModified().toUTC() < settled)
            QFile::remove(leftover.filePath());
    }
}

namespace {

// One atomic save; `renameFailed` tells whether only a rename failed, the
// content being written whole.
AtomicSaveResult saveOnce(const QString &path, const AtomicContentWriter &produce,
                          AtomicSaveSync sync, bool *renameFailed)
{
    removeAtomicSaveLeftovers(path);
    // The save file would write at a link's target; the link itself is
    // replaced instead, and a link that cannot be removed is not written through.
    if (isLink(QFileInfo(path)) && !QFile::remove(path) && !QDir().rmdir(path))
        return AtomicSaveResult::OpenFailed;

    // As the save file itself would: a file that may not be changed is not replaced.
    const QFileInfo existing(path);
    if (existing.exists() && (existing.isDir() || !existing.isWritable()))
        return AtomicSaveResult::OpenFailed;

    // The save file writes (and syncs) a new file of the writer's own name
    // beside the target, which then replaces the target in one rename. Its
    // temporaries are thereby named so that a clean-up can never take a
    // user's "users.json.backup" for one of them.
    QString staged;
    for (int attempt = 0; attempt < 16 && staged.isEmpty(); ++attempt) {
        const QString candidate = atomicSaveTemporaryTemplate(path).chopped(6) + randomSuffix();
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            staged = candidate;
    }
    if (staged.isEmpty())
        return AtomicSaveResult::OpenFailed;
    if (sync == AtomicSaveSync::Unsynced) {
        // The same steps without the save file's flush to the disk.
        QFile file(staged);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return AtomicSaveResult::OpenFailed;
        const bool written =
                produce(file) && file.flush() && file.error() == QFileDevice::NoError;
        file.close();
        if (written && file.error() == QFileDevice::NoError) {
            if (existing.exists())
                QFile::setPermissions(staged, existing.permissions());
            if (renameOverOnceFree(staged, path))
                return AtomicSaveResult::Saved;
            *renameFailed = true;
        }
        QFile::remove(staged);
        return AtomicSaveResult::WriteFailed;
    }
    QSaveFile file(staged);
    if (!file.open(QIODevice::WriteOnly))
        return AtomicSaveResult::OpenFailed;
    // The save file buffers: a short write (full disk, file-size limit) may
    // only show in the flush, and commit() alone would still rename the cut-off
    // temporary over the good file.
    const bool written = produce(file) && file.flush() && file.error() == QFileDevice::NoError;
    if (!written || !file.commit()) {
        *renameFailed = written && file.error() == QFileDevice::RenameError;
        file.cancelWriting();
        QFile::remove(staged);
        return AtomicSaveResult::WriteFailed;
    }
    if (existing.exists())
        QFile::setPermissions(staged, existing.permissions());
    if (!renameOverOnceFree(staged, path)) {
        *renameFailed = true;
        QFile::remove(staged);
        return AtomicSaveResult::WriteFailed;
    }
    return AtomicSaveResult::Saved;
}

// Creates the folders from `folder` (which must exist) down to the one that
// holds `path`, one level at a time: a level whose parent has gone meanwhile
// is not created, nor is anything above it.
bool makeFoldersBelow(const QString &folder, const QString &path)
{
    const QString base = QDir::cleanPath(folder);
    const QString parent = QDir::cleanPath(QFileInfo(path).absolutePath());
    if (!isPlainDirectory(base))
        return false;
    if (parent == base)
        return true;
    if (!parent.startsWith(base + QLatin1Char('/')))
        return false;
    QString current = base;
    for (const QString &step : parent.mid(base.size() + 1).split(QLatin1Char('/'))) {
        const QString next = current + QLatin1Char('/') + step;
        if (!isPlainDirectory(next) && !QDir(current).mkdir(step) && !isPlainDirectory(next))
            return false;
        current = next;
    }
    return true;
}

// Written from memory, the whole save can also be made again when the save
// file's own rename failed (its temporary held a moment by a scanner); only on
// Windows, see saveRetryWindowMs.
AtomicSaveResult saveBytesOnceFolderIsThere(const QString &path, const QByteArray &bytes)
{
    const auto produce = [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); };
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        bool renameFailed = false;
        const AtomicSaveResult result =
                saveOnce(path, produce, AtomicSaveSync::Durable, &renameFailed);
        if (result == AtomicSaveResult::Saved || !renameFailed
            || elapsed.elapsed() >= appdata_platform::saveRetryWindowMs())
            return result;
        QThread::msleep(25);
    }
}

} // namespace

AtomicSaveResult saveFileAtomically(const QString &path, const QByteArray &bytes)
{
    // A failure here shows up as the open failure of the save.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return saveBytesOnceFolderIsThere(path, bytes);
}

AtomicSaveResult saveFileAtomically(const QString &path, const AtomicContentWriter &produce,
                                    AtomicSaveSync sync)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    bool renameFailed = false;
    return saveOnce(path, produce, sync, &renameFailed);
}

namespace {

bool reportSave(AtomicSaveResult result, const QString &path, QString *errorText)
{
    switch (result) {
    case AtomicSaveResult::Saved:
        return true;
    case AtomicSaveResult::OpenFailed:
        setError(errorText, "Impossible d'ouvrir %1.", path);
        return false;
    case AtomicSaveResult::WriteFailed:
        setError(errorText, "Impossible d'ecrire %1.", path);
        return false;
    }
    return false;
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *errorText)
{
    return reportSave(saveFileAtomically(path, bytes), path, errorText);
}

bool writeFileAtomically(const QString &path, const AtomicContentWriter &produce,
                         QString *errorText, AtomicSaveSync sync)
{
    return reportSave(saveFileAtomically(path, produce, sync), path, errorText);
}

bool writeFileAtomicallyInside(const QString &folder, const QString &path,
                               const AtomicContentWriter &produce, QString *errorText,
                               AtomicSaveSync sync)
{
    if (!makeFoldersBelow(folder, path))
        return reportSave(AtomicSaveResult::OpenFailed, path, errorText);
    bool renameFailed = false;
    return reportSave(saveOnce(path, produce, sync, &renameFailed), path, errorText);
}

bool writeFileAtomicallyInside(const QString &folder, const QString &path,
                               const QByteArray &bytes, QString *errorText)
{
    if (!makeFoldersBelow(folder, path))
        return reportSave(AtomicSaveResult::OpenFailed, path, errorText);
    return reportSave(saveBytesOnceFolderIsThere(path, bytes), path, errorText);
}

} // namespace ql
