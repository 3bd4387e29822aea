#include "shared/appdata/file_safety.h"

#include "shared/appdata/platform_defaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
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

// The save file's own steps without its flush to the disk: a temporary
// beside the target, named as the save file names its temporaries (so that
// removeAtomicSaveLeftovers knows it), with the permissions the target had,
// renamed over the target once every write is checked.
AtomicSaveResult saveUnsynced(const QString &path, const AtomicContentWriter &produce)
{
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Refused up front, as the save file refuses them: a folder in the way
    // and a file that may not be written.
    const QFileInfo previous(path);
    if (previous.isDir() || (previous.exists() && !previous.isWritable()))
        return AtomicSaveResult::OpenFailed;
    QFile file;
    for (int attempt = 0; attempt < 100 && !file.isOpen(); ++attempt) {
        QString name = path + QLatin1Char('.');
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
        file.setFileName(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFileInfo::exists(name))
            return AtomicSaveResult::OpenFailed;
    }
    if (!file.isOpen())
        return AtomicSaveResult::OpenFailed;
    if (previous.exists())
        file.setPermissions(previous.permissions());
    const bool written = produce(file) && file.flush() && file.error() == QFileDevice::NoError;
    file.close();
    if (!written || file.error() != QFileDevice::NoError
        || !appdata_platform::replaceFile(file.fileName(), path)) {
        file.remove();
        return AtomicSaveResult::WriteFailed;
    }
    return AtomicSaveResult::Saved;
}

} // namespace

AtomicSaveResult saveFileAtomically(const QString &path, const AtomicContentWriter &produce,
                                    AtomicSaveSync sync)
{
    // A failure here shows up as the open failure below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    removeAtomicSaveLeftovers(path);
    // The save file would write at a link's target; the link itself is
    // replaced instead, and a link that cannot be removed is not written through.
    if (isLink(QFileInfo(path)) && !QFile::remove(path) && !QDir().rmdir(path))
        return AtomicSaveResult::OpenFailed;
    if (sync == AtomicSaveSync::Unsynced)
        return saveUnsynced(path, produce);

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

} // namespace ql
