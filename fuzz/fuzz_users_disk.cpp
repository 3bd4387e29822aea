// The application's users file through the disk (the slower form of
// fuzz_users, which works in memory), with the application's repairs that
// write back: a file that does not load is left byte-identical; otherwise
// every element comes back, members the record does not know survive
// unchanged, and the users read from the rewritten file are the users that
// were written.
#include "fuzz/fuzz_support.h"
#include "shared/appdata/user_repository.h"

#include <QFile>
#include <QJsonDocument>

using namespace ql;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::prepareUsersProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = usersFilePath();
    fuzz::writeFile(path, bytes);

    UserRepository first(path);
    const QJsonDocument input = QJsonDocument::fromJson(bytes);
    if (!input.isArray()) {
        QL_FUZZ_CHECK(contentOf(path) == bytes, QStringLiteral("a file that did not load was rewritten"));
        QString errorText;
        QL_FUZZ_CHECK(!first.save(&errorText), QStringLiteral("saved over an unreadable file"));
        QL_FUZZ_CHECK(contentOf(path) == bytes, QStringLiteral("a refused save wrote"));
        return 0;
    }

    QString errorText;
    QL_FUZZ_CHECK(first.save(&errorText), errorText);
    const QByteArray rewritten = contentOf(path);
    UserRepository second(path);
    fuzz::checkUsersRewrite(input.array(), first, rewritten, second);
    QL_FUZZ_CHECK(second.save(&errorText), errorText);
    QL_FUZZ_CHECK(contentOf(path) == rewritten, QString::fromUtf8(contentOf(path)));
    return 0;
}
