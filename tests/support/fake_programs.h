#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ql::test {

// Stand-ins for the external programs the helper looks up on PATH: a copy of
// the test tool (tests/support/test_tool.cpp) under the program's file name,
// and PATH values that find only what a test put there.

// Copies the test tool to `binDir`/`programFileName` (suffix included),
// creating `binDir`, and makes the copy executable; false on any failure,
// also when that file already exists.
bool installFakeProgram(const QString &binDir, const QString &programFileName);

// A PATH value made of `folders`, then the Qt binaries folder (where a copy of
// the test tool finds its libraries when they sit beside it), in native form.
QByteArray searchPath(const QStringList &folders);

// Sets PATH to searchPath(`folders`).
void setSearchPath(const QStringList &folders);

// Creates `emptyFolder` and makes it the whole PATH, so no program is found;
// false when the folder cannot be created.
bool setEmptySearchPath(const QString &emptyFolder);

} // namespace ql::test
