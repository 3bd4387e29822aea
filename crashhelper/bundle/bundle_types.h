#pragma once

#include <QString>

#include <atomic>
#include <memory>

namespace ql {

// The two kinds of support bundle: a local export, or what is sent to the crash service.
enum class BundleProfile { FullSupport = 0, UploadMinimal = 1 };

// "full-support" / "upload-minimal".
inline QString bundleProfileName(BundleProfile profile)
{
    return profile == BundleProfile::FullSupport ? QStringLiteral("full-support")
                                                 : QStringLiteral("upload-minimal");
}

// Shared between whoever may cancel (the export dialog) and the running job;
// empty means the operation cannot be cancelled.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

inline CancelFlag makeCancelFlag()
{
    return std::make_shared<std::atomic_bool>(false);
}

inline bool isCancellationRequested(const CancelFlag &flag)
{
    return flag && flag->load();
}

// Error text of every bundle operation stopped by its cancel flag.
inline QString exportCancelledText()
{
    return QStringLiteral("Export annule.");
}

} // namespace ql
