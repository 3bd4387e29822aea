#pragma once

#include <QString>

#include <memory>

class QTemporaryDir;
class QTemporaryFile;

// Temporary folders of the helper, named so that a later start can find and
// remove the ones a killed helper left behind (raw crash files, half-written
// archives) without touching anything else: a prefix of their own and the
// id of the process that made them.
namespace ql {

// Prefixes of the work folders in the system's temporary folder.
QString uploadWorkPrefix();   // "ql-crash-upload-"
QString previewWorkPrefix();  // "quorlane-upload-preview-"

// The template for a QTemporaryDir in the system's temporary folder:
// "<temporary folder>/<prefix><this process's id>-XXXXXX".
QString workFolderTemplate(const QString &prefix);

// A new folder of this process inside `folder` (".ql-archive-<id>-XXXXXX"),
// removed with everything in it when the object goes. While it exists, a
// note in the system's temporary folder names it, so that a later start
// finds it even in a folder the user chose.
class StagingFolder final
{
public:
    explicit StagingFolder(const QString &folder);
    ~StagingFolder();
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    // False when the folder could not be made.
    bool isValid() const;
    QString path() const;

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QTemporaryFile> m_note;
};

// Removes what helpers that were killed left: work folders in the system's
// temporary folder and staging folders named by their notes, once the
// process that made them no longer runs and nothing in them changed for
// `minimumAgeSeconds`. Anything not named like them is never looked at.
void removeStaleWorkFolders(int minimumAgeSeconds = 300);

} // namespace ql
