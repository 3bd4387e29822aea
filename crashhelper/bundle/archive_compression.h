#pragma once

#include "crashhelper/bundle/bundle_types.h"

#include <QString>

namespace ql {

// Zips the contents of `sourceFolder` into `archivePath` with the system's
// archiver, blocking the calling thread. True when the archiver ended
// normally with code 0 and the archive exists; otherwise false with a French
// `errorText` ("Export annule." when cancelled; the partial archive is removed).
bool compressFolder(const QString &sourceFolder, const QString &archivePath,
                    const CancelFlag &cancelFlag = {}, QString *errorText = nullptr);

} // namespace ql
