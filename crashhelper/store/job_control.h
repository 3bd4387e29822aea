#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace ql {

// Shared between whoever may cancel (a dialog, the window) and the running
// job; empty means the operation cannot be cancelled.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

inline CancelFlag makeCancelFlag()
{
    return std::make_shared<std::atomic_bool>(false);
}

inline bool isCancellationRequested(const CancelFlag &flag)
{
    return flag && flag->load();
}

// What a long operation on a crash folder receives from whoever started it,
// by value on its worker thread: the cancel flag it checks between bounded
// steps, where it reports its stage and percentage, and whom it asks before
// it removes the crash folder (the debugger holds files open in it). Every
// member may be empty.
struct JobControl {
    CancelFlag cancelFlag;
    std::function<void(const QString &stageText, int percent)> progress;
    // Blocks until nothing else of this process uses the crash folder.
    std::function<void()> beforeRemoval;

    bool isCancelled() const { return isCancellationRequested(cancelFlag); }
    void report(const QString &stageText, int percent) const
    {
        if (progress)
            progress(stageText, percent);
    }
    void prepareRemoval() const
    {
        if (beforeRemoval)
            beforeRemoval();
    }
};

} // namespace ql
