/*
 * Hands folders to the desktop: choosing one and opening one in the file browser. Each call reads
 * a function-local static hook and uses it when set, else Qt's native dialog or desktop services,
 * so setting an empty function brings the native path back. existingAncestor walks up a path to
 * its nearest existing folder.
 */
#include "crashhelper/app/desktop_folders.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace ql {
namespace {

FolderChooserOverride &chooserOverride()
{
    static FolderChooserOverride instance;
    return instance;
}

FolderOpenObserver &openObserver()
{
    static FolderOpenObserver instance;
    return instance;
}

} // namespace

void setFolderChooserOverride(FolderChooserOverride chooser)
{
    chooserOverride() = std::move(chooser);
}

void setFolderOpenObserver(FolderOpenObserver observer)
{
    openObserver() = std::move(observer);
}

QString chooseFolder(QWidget *parent, const QString &caption, const QString &startFolder)
{
    const QString chosen =
        chooserOverride()
            ? chooserOverride()(parent, caption, startFolder)
            : QFileDialog::getExistingDirectory(
                  parent, caption, startFolder,
                  QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // Both the hook's answer and the dialog's pass through here, so callers always get forward
    // slashes; a cancelled, empty answer stays empty.
    return QDir::fromNativeSeparators(chosen);
}

bool openFolder(const QString &folder)
{
    const QUrl url = QUrl::fromLocalFile(folder);
    if (const FolderOpenObserver &observer = openObserver())
        return observer(url);
    return QDesktopServices::openUrl(url);
}

QString existingAncestor(const QString &path)
{
    QString current = QDir::cleanPath(QDir::fromNativeSeparators(path));
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).path();
        // The walk ends empty once the parent stops changing at the root, or when a relative path
        // has climbed to ".": "a/b" gives "a", then ".", then empty.
        if (parent == current || parent == QLatin1String("."))
            return {};
        current = parent;
    }
    return current;
}

} // namespace ql
