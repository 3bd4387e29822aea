// The application's users file loaded, repaired and rewritten in memory, as
// the helper reads it (fuzz_users_disk goes through the file and the
// application's own repairs): content that does not load is refused;
// otherwise every element comes back, members the record does not know
// survive unchanged, and the users read from the rewritten content are the
// users that were written, which a second rewrite leaves byte-identical.
#include "fuzz/fuzz_support.h"
#include "shared/appdata/user_repository.h"

#include <QJsonDocument>

using namespace ql;

namespace {

// A repository on a file that never exists: only loadContent fills it. The
// helper's mode: repairs stay in memory, no settings or folders are touched.
QString noFile()
{
    static const QString path = fuzz::scratchFolder() + QStringLiteral("/never/users.json");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::prepareUsersProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // Two repositories for the whole run: loadContent starts each load
    // afresh, and one made for each input would look for its file first.
    constexpr auto inMemory = UserRepository::Repairs::InMemoryOnly;
    static UserRepository first(noFile(), inMemory);
    static UserRepository second(noFile(), inMemory);
    const bool loaded = first.loadContent(bytes);
    const QJsonDocument input = QJsonDocument::fromJson(bytes);
    if (!input.isArray()) {
        QL_FUZZ_CHECK(!loaded, QStringLiteral("loaded content that is not an array"));
        QString errorText;
        QL_FUZZ_CHECK(!first.save(&errorText), QStringLiteral("would save over unreadable content"));
        return 0;
    }
    QL_FUZZ_CHECK(loaded, QString());

    const QByteArray rewritten = first.content();
    QL_FUZZ_CHECK(second.loadContent(rewritten), QString::fromUtf8(rewritten));
    fuzz::checkUsersRewrite(input.array(), first, rewritten, second);
    QL_FUZZ_CHECK(second.content() == rewritten, QString::fromUtf8(second.content()));
    return 0;
}
