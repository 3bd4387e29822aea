#pragma once

#include "crashhelper/bundle/bundle_types.h"

#include <QString>

namespace ql {

struct BundleContext;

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
QString exportCrash(const QString &crashId, const QString &destinationFolder,
                    const BundleContext &bundleContext, const CancelFlag &cancelFlag = {},
                    QString *errorText = nullptr);

} // namespace ql
