#pragma once

#include "crashhelper/bundle/bundle_types.h"

#include <QString>
#include <QStringList>

namespace ql {

struct BundleContext;

// What a stopped export still has to remove: `paths` (files, or folders
// with all they hold; a link goes itself), then `emptyFolders`, innermost
// first, each only while it is empty (the folders created for the
// destination).
struct ExportLeftovers {
    QStringList paths;
    QStringList emptyFolders;

    bool isEmpty() const { return paths.isEmpty() && emptyFolders.isEmpty(); }
};

// Exports the crash report `crashId` into `destinationFolder` (trimmed; the
// default export folder when blank) on the calling thread: a full-support
// bundle zipped to "<crashId>.zip", or copied as the plain folder
// "<crashId>" when compression fails, after which the crash folder is
// removed (or marked "exported" when it cannot be). Returns the archive or
// folder produced; empty on failure or cancellation, with `errorText` set.
// A non-empty result may come with a warning in `errorText`: the compression
// failure of a folder export, or "Impossible de supprimer %1.". Once the
// archive exists the cancel flag is no longer consulted. A destination inside
// the crash folder is refused, as the final removal would take the export
// with it.
// A stopped or failed export leaves nothing in the destination that was not
// there before, and no bundle after a cancellation. Removing a large bundle
// takes a while: with `leftovers`, what remains to be removed is handed back
// for removeExportLeftovers() once the outcome has been shown; without it,
// it is removed before returning.
QString exportCrash(const QString &crashId, const QString &destinationFolder,
                    const BundleContext &bundleContext, const CancelFlag &cancelFlag = {},
                    QString *errorText = nullptr, ExportLeftovers *leftovers = nullptr);

// The same with the whole job control: the crash folder is removed only
// after `control` has let go of it.
QString exportCrash(const QString &crashId, const QString &destinationFolder,
                    const BundleContext &bundleContext, const JobControl &control,
                    QString *errorText = nullptr, ExportLeftovers *leftovers = nullptr);

// Removes what exportCrash() handed back; failures are ignored.
void removeExportLeftovers(const ExportLeftovers &leftovers);

} // namespace ql
