#pragma once

#include <QString>

#include <functional>

class QUrl;
class QWidget;

namespace ql {

// The two places the helper hands a folder to the desktop: the platform
// folder chooser and the file browser. Each has a seam so tests can answer
// or observe it without a native dialog or a browser.

// Asks for a folder, starting at `startFolder` (which need not exist),
// showing folders only and without resolving symbolic links. Returns the
// chosen folder with forward slashes, or empty text when cancelled.
QString chooseFolder(QWidget *parent, const QString &caption, const QString &startFolder);

// Asks the desktop to open `folder` in the file browser; false when the
// desktop said it could not.
bool openFolder(const QString &folder);

// `path` itself when it exists, else its nearest existing parent; empty when
// none exists.
QString existingAncestor(const QString &path);

// While set, `chooseFolder` returns the override's answer instead of asking.
using FolderChooserOverride =
    std::function<QString(QWidget *parent, const QString &caption, const QString &startFolder)>;
void setFolderChooserOverride(FolderChooserOverride chooser);

// While set, `openFolder` hands the local-file URL to the observer instead of
// the desktop and returns the observer's answer.
using FolderOpenObserver = std::function<bool(const QUrl &url)>;
void setFolderOpenObserver(FolderOpenObserver observer);

} // namespace ql
