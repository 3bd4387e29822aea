#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// What the platform tests need to set up that only the system's own calls
// can make. Where the system cannot make it, the function returns false (or
// the object says it is not held) and the test skips with `why`.
namespace ql::test {

// A link to the folder `target` at `link`: a symbolic link (on Windows a
// directory symbolic link, which needs no administrator rights in developer
// mode). False when none was made (Wine makes none).
bool makeFolderLink(const QString &link, const QString &target);

// An NTFS junction to `target` at `link` (creatable without administrator
// rights); false where there is none.
bool makeJunction(const QString &link, const QString &target);

// Marks `path` read-only and hidden the way the system does (attributes on
// Windows, permission bits 0444 elsewhere, where hidden means nothing).
bool makeReadOnlyHidden(const QString &path);

// Whether `path` carries the read-only or hidden attribute (Windows) or lacks
// the owner's write permission (elsewhere).
bool isReadOnlyOrHidden(const QString &path);

// The file `path` held open the way another program holds it: a reader
// without delete sharing (`exclusive` false) or a writer sharing nothing
// (`exclusive` true, a dump still being written). Released after
// `releaseAfterMs` (from a thread of its own), or at the end of the scope
// when negative. Only Windows has such sharing modes.
class HeldFile final
{
public:
    HeldFile(const QString &path, bool exclusive, int releaseAfterMs);
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    bool isHeld() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Why the system cannot make what the functions above stand for.
QString sharingModesMissingReason();

// `text` in the encoding the archiver writes its messages in (the OEM code
// page on Windows) and in the one the debugger writes its output in (the
// ANSI code page on Windows); the local 8-bit encoding and UTF-8 elsewhere.
QByteArray archiverEncoded(const QString &text);
QByteArray debuggerEncoded(const QString &text);

} // namespace ql::test
