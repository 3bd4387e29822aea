/*
 * Hashes a file with Windows CNG: it opens the SHA-256 provider and a hash object, feeds them the
 * file in 1 MiB chunks read unbuffered, then finishes into a 32-byte digest. HashHandles releases
 * both handles on every return, so each early empty return after a failed open, read or CNG call
 * leaves nothing open.
 */
#include "crashhelper/platform/sha256.h"

#include <QFile>

#include <windows.h>
#include <bcrypt.h>

namespace ql::platform {

namespace {

constexpr qint64 kChunkBytes = 1024 * 1024;

bool succeeded(NTSTATUS status)
{
    // NTSTATUS values of zero or more are success or informational; negative ones are errors.
    return status >= 0;
}

// Closes what CNG opened, in reverse order, whatever way the hash ends.
struct HashHandles {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~HashHandles()
    {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

} // namespace

QByteArray sha256OfFileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    HashHandles handles;
    if (!succeeded(BCryptOpenAlgorithmProvider(&handles.algorithm, BCRYPT_SHA256_ALGORITHM,
                                               nullptr, 0))
        || !succeeded(BCryptCreateHash(handles.algorithm, &handles.hash, nullptr, 0, nullptr, 0,
                                       0)))
        return {};

    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), kChunkBytes);
        if (read < 0)
            return {};
        if (read == 0)
            break;
        // `read` never exceeds kChunkBytes, so it fits the ULONG length.
        if (!succeeded(BCryptHashData(handles.hash, reinterpret_cast<PUCHAR>(chunk.data()),
                                      ULONG(read), 0)))
            return {};
    }

    // SHA-256 yields 32 bytes, and the buffer given to BCryptFinishHash must match the hash
    // length.
    QByteArray digest(32, Qt::Uninitialized);
    if (!succeeded(BCryptFinishHash(handles.hash, reinterpret_cast<PUCHAR>(digest.data()),
                                    ULONG(digest.size()), 0)))
        return {};
    return digest;
}

} // namespace ql::platform
