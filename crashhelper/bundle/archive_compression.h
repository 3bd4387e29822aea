#pragma once

#include "crashhelper/bundle/bundle_types.h"

#include <QString>

namespace ql {

// Zips the contents of `sourceFolder` into `archivePath` with the system's
// archiver, blocking the calling thread. True when the archiver ended
// normally with code 0 and the archive exists; otherwise false with a French
// `errorText` ("Export annule." when cancelled). The archive is made aside and
// put in place only when complete: on failure a file already at
// `archivePath` is left as it was and nothing of the run stays. The archiver
// ends with the helper.
bool compressFolder(const QString &sourceFolder, const QString &archivePath,
                    const CancelFlag &cancelFlag = {}, QString *errorText = nullptr);

} // namespace ql
