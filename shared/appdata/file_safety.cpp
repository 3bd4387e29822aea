#include "shared/appdata/file_safety.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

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
    const QString base = QDir::cleanPath(root);
    const QString clean = QDir::cleanPath(path);
    if (base.isEmpty() || !clean.startsWith(base + QLatin1Char('/')))
        return false;
    const QStringList steps = clean.mid(base.size() + 1).split(QLatin1Char('/'));
    QString folder = base;
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        if (steps.at(i) == QLatin1StringView(".."))
            return false;
        folder += QLatin1Char('/') + steps.at(i);
        if (!isPlainDirectory(folder))
            return false;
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

bool isAtomicSaveLeftover(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^.+\\.[^.]+\\.[A-Za-z0-9]{6}$"));
    return pattern.match(fileName).hasMatch();
}

void removeAtomicSaveLeftovers(const QString &path)
{
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QLatin1Char('.');
    const QDir folder = target.dir();
    static const QRegularExpression randomPart(QStringLiteral("^[A-Za-z0-9]{6}$"));
    const QStringList names = folder.entryList({prefix + QStringLiteral("??????")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (const QString &name : names) {
        if (!randomPart.match(QStringView(name).mid(prefix.size())).hasMatch())
            continue;
        const QFileInfo leftover(folder.filePath(name));
        if (leftover.lastModified().toUTC() < settled)
            QFile::remove(leftover.filePath());
    }
}

AtomicSaveResult saveFileAtomically(const QString &path, const QByteArray &bytes)
{
    return saveFileAtomically(path, [&bytes](QIODevice &out) {
        return out.write(bytes) == bytes.size();
    });
}

namespace {

// The save itself, once the file's folder is there (or known to be missing).
AtomicSaveResult saveIntoFolder(const QString &path, const AtomicContentWriter &produce)
{
    removeAtomicSaveLeftovers(path);
    // The save file would write at a link's target; the link itself is
    // replaced instead, and a link that cannot be removed is not written through.
    if (isLink(QFileInfo(path)) && !QFile::remove(path) && !QDir().rmdir(path))
        return AtomicSaveResult::OpenFailed;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return AtomicSaveResult::OpenFailed;
    // The save file buffers: a short write (full disk, file-size limit) may
    // only show in the flush, and commit() alone would still rename the cut-off
    // temporary over the good file.
    const bool written = produce(file) && file.flush() && file.error() == QFileDevice::NoError;
    if (!written || !file.commit()) {
        file.cancelWriting();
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

} // namespace

AtomicSaveResult saveFileAtomically(const QString &path, const AtomicContentWriter &produce)
{
    // A failure here shows up as the open failure below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return saveIntoFolder(path, produce);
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
                         QString *errorText)
{
    return reportSave(saveFileAtomically(path, produce), path, errorText);
}

bool writeFileAtomicallyInside(const QString &folder, const QString &path,
                               const AtomicContentWriter &produce, QString *errorText)
{
    if (!makeFoldersBelow(folder, path))
        return reportSave(AtomicSaveResult::OpenFailed, path, errorText);
    return reportSave(saveIntoFolder(path, produce), path, errorText);
}

bool writeFileAtomicallyInside(const QString &folder, const QString &path,
                               const QByteArray &bytes, QString *errorText)
{
    return writeFileAtomicallyInside(
        folder, path, [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); },
        errorText);
}

} // namespace ql
