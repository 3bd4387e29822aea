#include "crashhelper/platform/sha256.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLibrary>

#include <openssl/evp.h>

#include <type_traits>

namespace ql::platform {

namespace {

constexpr qint64 kChunkBytes = 1024 * 1024;

// libcrypto is opened on the first hash, not linked: only a send needs it,
// and a linked one would be loaded at every start of the helper.
struct Crypto {
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    // Never unloaded nor destroyed (the functions stay in use until the
    // process ends), but held here so it is not a leak.
    QLibrary *library = nullptr;

    bool isComplete() const
    {
        return newContext && freeContext && sha256 && init && update && final;
    }
};

Crypto openCrypto()
{
    for (const char *version : {"3", "1.1", ""}) {
        auto *library = new QLibrary(QStringLiteral("crypto"), QString::fromLatin1(version));
        if (!library->load()) {
            delete library;
            continue;
        }
        Crypto crypto;
        const auto resolve = [library](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                library->resolve(name));
        };
        resolve(crypto.newContext, "EVP_MD_CTX_new");
        resolve(crypto.freeContext, "EVP_MD_CTX_free");
        resolve(crypto.sha256, "EVP_sha256");
        resolve(crypto.init, "EVP_DigestInit_ex");
        resolve(crypto.update, "EVP_DigestUpdate");
        resolve(crypto.final, "EVP_DigestFinal_ex");
        if (crypto.isComplete()) {
            crypto.library = library;
            return crypto;
        }
        library->unload();
        delete library;
    }
    return {};
}

const Crypto &crypto()
{
    static const Crypto loaded = openCrypto();
    return loaded;
}

// Without libcrypto the hash is still right, only slower.
QByteArray digestWithQt(QFile &file, QByteArray &chunk)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const qint64 read = file.read(chunk.data(), kChunkBytes);
        if (read < 0)
            return {};
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    return hash.result();
}

} // namespace

QByteArray sha256OfFileDigest(const QString &path)
{
    QFile file(path);
    // Unbuffered: the chunks go straight from the kernel into our buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    const Crypto &c = crypto();
    if (!c.isComplete())
        return digestWithQt(file, chunk);

    EVP_MD_CTX *context = c.newContext();
    if (!context)
        return {};
    const auto done = [&c, context](QByteArray digest) {
        c.freeContext(context);
        return digest;
    };
    if (c.init(context, c.sha256(), nullptr) != 1)
        return done({});
    for (;;) {
        const qint64 read = file.read(chunk.data(), kChunkBytes);
        if (read < 0)
            return done({});
        if (read == 0)
            break;
        if (c.update(context, chunk.constData(), size_t(read)) != 1)
            return done({});
    }

    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (c.final(context, reinterpret_cast<unsigned char *>(digest.data()), &length) != 1)
        return done({});
    digest.truncate(int(length));
    return done(digest);
}

} // namespace ql::platform
