#pragma once

#include <QString>

// Removal of files and folder trees in folders that other programs can
// change or hold open.
namespace ql::platform {

// Removes `path` with everything below it. A link, a junction or any other
// reparse point met on the way is removed itself and never entered, so
// nothing outside the tree is ever deleted through it. On Windows the
// read-only attribute is cleared before an entry is deleted, and entries
// another program holds open for a moment are tried again for up to about
// two seconds in all. True when nothing is left at `path` (also when nothing
// was there); otherwise false, with "Impossible de supprimer %1." naming the
// first entry that stayed (native separators) in `errorText`, when given.
bool removeTreeNoFollow(const QString &path, QString *errorText = nullptr);

// Removes the file or link `path` (never what a link points to), with the
// same clearing of the read-only attribute and the same retry as above.
// True when nothing is left there.
bool removeFileNoFollow(const QString &path);

} // namespace ql::platform
