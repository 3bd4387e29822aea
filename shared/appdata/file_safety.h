#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// Careful file access for folders that other programs (or people) can change:
// links are never followed and only regular files are opened, so a link cannot
// pull an outside file in and a FIFO or device cannot block a read for good.
// Writes go through an atomic save whose every step is checked, so a full disk
// or a file-size limit leaves the previous file byte-identical.
namespace ql {

// True for a regular file that is not itself a link or junction.
bool isPlainFile(const QString &path);

// True for a folder that is not itself a link or junction.
bool isPlainDirectory(const QString &path);

// True for a plain file at `path` reached from the folder `root` through
// plain folders only: no link on the way down, so a linked sub-folder cannot
// lead elsewhere. `root` itself may be anything; `path` must lie below it.
bool isPlainFileUnder(const QString &root, const QString &path);

// The whole content of a plain file; false (content emptied) for anything
// else, a missing file or a read error.
bool readPlainFile(const QString &path, QByteArray *content);

// The template (six X to fill) of a temporary written beside `path` before it
// replaces `path`: ".ql-save-<name>.XXXXXX", a prefix of the writer's own.
QString atomicSaveTemporaryTemplate(const QString &path);

// Whether `fileName` has the form of such a temporary left by an
// interrupted save; a name without the writer's prefix never has.
bool isAtomicSaveLeftover(const QString &fileName);

// Removes what interrupted atomic saves of `path` left beside it: only files
// named with the writer's prefix after `path`'s name. A temporary changed
// within the last minute may belong to a save still running in another
// process and is kept.
void removeAtomicSaveLeftovers(const QString &path);

enum class AtomicSaveResult { Saved, OpenFailed, WriteFailed };

// Whether a save waits for its data to reach the disk before the rename.
// Durable: after a power cut the file is the old or the new one, whole.
// Unsynced: the same within a running system, but a power cut may leave it
// empty; only for files rebuilt from others whenever they are used.
enum class AtomicSaveSync { Durable, Unsynced };

// writeFileAtomically without the message, for writers that word their own.
AtomicSaveResult saveFileAtomically(const QString &path, const QByteArray &bytes);

// Writes the new content piece by piece to the open temporary, checking each
// write; false when anything failed. A big document then never sits whole in
// memory.
using AtomicContentWriter = std::function<bool(QIODevice &out)>;
AtomicSaveResult saveFileAtomically(const QString &path, const AtomicContentWriter &produce,
                                    AtomicSaveSync sync = AtomicSaveSync::Durable);

// Replaces `path` with `bytes` atomically: parent folders created, a link at
// `path` replaced rather than written through, earlier leftovers removed, and
// every write and the flush checked before the commit. On failure the previous
// file is untouched and `errorText` (when given) gets "Impossible d'ouvrir %1."
// or "Impossible d'ecrire %1." with the path in native separators.
bool writeFileAtomically(const QString &path, const QByteArray &bytes,
                         QString *errorText = nullptr);
// The same with the content produced by `produce`; its failure is a write failure.
bool writeFileAtomically(const QString &path, const AtomicContentWriter &produce,
                         QString *errorText = nullptr,
                         AtomicSaveSync sync = AtomicSaveSync::Durable);

// writeFileAtomically for a file below `folder`, a folder that may be removed
// meanwhile (a crash folder): the folders between `folder` and the file are
// created, `folder` itself never, so a write that comes after the removal is
// skipped (false, "Impossible d'ouvrir %1.") instead of bringing it back.
bool writeFileAtomicallyInside(const QString &folder, const QString &path,
                               const AtomicContentWriter &produce, QString *errorText = nullptr,
                               AtomicSaveSync sync = AtomicSaveSync::Durable);
bool writeFileAtomicallyInside(const QString &folder, const QString &path,
                               const QByteArray &bytes, QString *errorText = nullptr);

} // namespace ql
