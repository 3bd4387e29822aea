#pragma once

#include <QString>

#include <atomic>

class QFile;

// File access for folders that other programs can change: a link is never
// followed at the file itself and only regular files are opened, so a FIFO or
// a device can neither block the helper nor leak into what it writes.
namespace ql::platform {

enum class FileCopyStatus {
    Copied,
    SourceMissing,  // no regular file there (missing, a link, a FIFO, a device, a folder)
    ReadFailed,     // a regular file is there but could not be opened or read to its end
    WriteFailed,    // the target could not be created, written or put in place
    Cancelled,      // `cancel` was seen set between two chunks
};

// Copies `source` to `target` as cp does: with the kernel's fast path where
// the system has one, in bounded chunks with `cancel` (may be null) looked at
// between them, without forcing the data to disk. The data goes to a
// temporary file beside `target` that is renamed over it at the end (a link
// at `target` is replaced, never written through); on any failure or
// cancellation the temporary is removed and `target` stays as it was.
FileCopyStatus copyPlainFile(const QString &source, const QString &target,
                             const std::atomic_bool *cancel);

// Opens `path` read-only when it is a regular file and not a link, without
// ever blocking in the open; false (the file left closed) otherwise.
bool openPlainFile(QFile *file, const QString &path);

// Puts the closed file `from` in place of `to` in one step, replacing a file
// or a link already there.
bool replaceFile(const QString &from, const QString &to);

} // namespace ql::platform
