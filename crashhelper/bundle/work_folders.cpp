/*
 * Names every temporary folder and note of the helper after its process id, so that a later start
 * can scan the system's temporary folder and remove only entries whose owner no longer runs and
 * which were not modified for a while. A staging folder lies in a folder the caller chooses, so a
 * note in the temporary folder holds its absolute path. The cleanup reads that path and removes
 * the staging folder before the note. Entries that are links are skipped.
 */
#include "crashhelper/bundle/work_folders.h"

#include "crashhelper/platform/child_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace ql {

namespace {

const QLatin1StringView kStagingPrefix(".ql-archive-");
const QLatin1StringView kNotePrefix("ql-crash-archive-");

// Decimal pid text, which the cleanup reads back with \d+ and toLongLong, so both sides must stay
// in this form.
QString ownId()
{
    return QString::number(QCoreApplication::applicationPid());
}

QString temporaryFolder()
{
    return QDir::fromNativeSeparators(QDir::tempPath());
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// Left by a helper that no longer runs, and untouched for a while.
bool isStale(const QFileInfo &entry, const QString &ownerId, const QDateTime &settled)
{
    // The age is tested first, so only old entries cost a process query; a pid too long for qint64
    // reads as 0, which counts as not running.
    return entry.lastModified().toUTC() < settled
        && !platform::isProcessRunning(ownerId.toLongLong());
}

// The 4096-byte cap keeps a large file from being read whole, and a note that cannot be opened
// removes nothing. The owner id comes from the note's own name, so note
// "ql-crash-archive-4242-aB3dE9" can only lead to a folder named ".ql-archive-4242-" plus six
// characters.
void removeStagingNamedBy(const QString &notePath, const QString &ownerId)
{
    QFile note(notePath);
    if (note.size() > 4096 || !note.open(QIODevice::ReadOnly))
        return;
    const QFileInfo staging(QString::fromUtf8(note.readAll()).trimmed());
    note.close();
    // Only a folder that carries this very owner's staging name.
    const QRegularExpression own(QStringLiteral("^%1%2-.{6}$")
                                         .arg(QRegularExpression::escape(kStagingPrefix), ownerId));
    // A relative path would resolve against the current folder, so only an absolute path to an
    // existing folder that is not a link is removed.
    if (staging.isAbsolute() && own.match(staging.fileName()).hasMatch() && !isLink(staging)
        && staging.isDir())
        QDir(staging.filePath()).removeRecursively();
}

} // namespace

QString uploadWorkPrefix()
{
    return QStringLiteral("ql-crash-upload-");
}

QString previewWorkPrefix()
{
    return QStringLiteral("quorlane-upload-preview-");
}

QString workFolderTemplate(const QString &prefix)
{
    // Prefix "ql-crash-upload-" in process 4242 gives "<tmp>/ql-crash-upload-4242-XXXXXX"; the six
    // X's become the six characters the cleanup expects.
    return temporaryFolder() + QLatin1Char('/') + prefix + ownId() + QStringLiteral("-XXXXXX");
}

StagingFolder::StagingFolder(const QString &folder)
    : m_folder(std::make_unique<QTemporaryDir>(
              QDir(folder).filePath(kStagingPrefix + ownId() + QStringLiteral("-XXXXXX"))))
{
    // Without a folder no note is written, and m_note stays null.
    if (!m_folder->isValid())
        return;
    m_note = std::make_unique<QTemporaryFile>(temporaryFolder() + QLatin1Char('/') + kNotePrefix
                                              + ownId() + QStringLiteral("-XXXXXX"));
    // If the note cannot be opened, the folder still works, but a later start has nothing to find
    // it by.
    if (m_note->open()) {
        m_note->write(QDir::fromNativeSeparators(QFileInfo(m_folder->path()).absoluteFilePath())
                              .toUtf8());
        m_note->flush();
        // Asking for the name gives the file one where the system created it
        // unnamed; a later start could not find it otherwise.
        m_note->fileName();
    }
}

// Members go in reverse order: the note first, then the folder with its contents.
StagingFolder::~StagingFolder() = default;

bool StagingFolder::isValid() const
{
    return m_folder->isValid();
}

QString StagingFolder::path() const
{
    return QDir::fromNativeSeparators(m_folder->path());
}

void removeStaleWorkFolders(int minimumAgeSeconds)
{
    // Capture 1 is the prefix, capture 2 the owner's pid.
    static const QRegularExpression workFolder(QStringLiteral("^(%1|%2)(\\d+)-.{6}$")
                                                       .arg(QRegularExpression::escape(uploadWorkPrefix()),
                                                            QRegularExpression::escape(previewWorkPrefix())));
    static const QRegularExpression note(
            QStringLiteral("^%1(\\d+)-.{6}$").arg(QRegularExpression::escape(kNotePrefix)));
    // Entries modified after this moment are kept even when their owner is gone.
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-minimumAgeSeconds);
    const QFileInfoList entries = QDir(temporaryFolder()).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (isLink(entry))
            continue;
        const QRegularExpressionMatch folderMatch = workFolder.match(entry.fileName());
        if (folderMatch.hasMatch() && entry.isDir()
            && isStale(entry, folderMatch.captured(2), settled)) {
            QDir(entry.filePath()).removeRecursively();
            continue;
        }
        // Only reached when the entry was not removed as a stale work folder.
        const QRegularExpressionMatch noteMatch = note.match(entry.fileName());
        if (noteMatch.hasMatch() && entry.isFile()
            && isStale(entry, noteMatch.captured(1), settled)) {
            removeStagingNamedBy(entry.filePath(), noteMatch.captured(1));
            // The note goes even when its staging folder was already gone or was not removed.
            QFile::remove(entry.filePath());
        }
    }
}

} // namespace ql
