#pragma once

#include "crashhelper/store/job_control.h"

#include <QString>

namespace ql {

// The two kinds of support bundle: a local export, or what is sent to the crash service.
enum class BundleProfile { FullSupport = 0, UploadMinimal = 1 };

// "full-support" / "upload-minimal".
inline QString bundleProfileName(BundleProfile profile)
{
    return profile == BundleProfile::FullSupport ? QStringLiteral("full-support")
                                                 : QStringLiteral("upload-minimal");
}

// Error text of every bundle operation stopped by its cancel flag.
inline QString exportCancelledText()
{
    return QStringLiteral("Export annule.");
}

} // namespace ql
