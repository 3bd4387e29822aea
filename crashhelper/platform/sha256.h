#pragma once

#include <QByteArray>
#include <QString>

// SHA-256 through the system's cryptographic library (OpenSSL's libcrypto on
// POSIX systems, opened on the first hash; CNG on Windows), which uses the
// processor's SHA instructions where it has them.
namespace ql::platform {

// The 32-byte digest of the whole file at `path`, read in chunks of 1 MiB so
// that a large file is never held in memory; empty when the file cannot be
// opened or read, or the library fails.
QByteArray sha256OfFileDigest(const QString &path);

} // namespace ql::platform
