// The application's users file through the disk (the slower form of
// fuzz_users, which works in memory): load, repair and rewrite. A file that does not
// load is left byte-identical; otherwise every element comes back, members the
// record does not know survive unchanged, and the users read from the
// rewritten file are the users that were written.
#include "fuzz/fuzz_support.h"
#include "shared/appdata/user_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

using namespace ql;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList knownMembers()
{
    User user;
    user.birthDate = QDate(2000, 1, 1);
    user.createdAt = QDateTime::currentDateTimeUtc();
    user.updatedAt = user.createdAt;
    user.permissionOverrides.insert(QStringLiteral("p"), true);
    return user.toJson().keys();
}

// Each element that is not a record, and each member a record carries that
// no user field writes, as compact JSON text, sorted.
QStringList untouchedParts(const QJsonArray &array)
{
    static const QStringList known = knownMembers();
    QStringList parts;
    for (const QJsonValue &element : array) {
        if (!element.isObject()) {
            parts.append(fuzz::jsonText(element));
            continue;
        }
        const QJsonObject object = element.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!known.contains(it.key()))
                parts.append(it.key() + QLatin1Char('=') + fuzz::jsonText(it.value()));
        }
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

QStringList usersText(const QList<User> &users)
{
    QStringList texts;
    for (const User &user : users)
        texts.append(fuzz::jsonText(user.toJson()));
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::silenceQtMessages();
    const QString root = fuzz::scratchFolder();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("QUORLANE_APP_DATA_ROOT", (root + QStringLiteral("/appdata")).toUtf8());
    static QCoreApplication app(*argc, *argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvark"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorlane"));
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
        QL_FUZZ_CHECK(readFile(path) == bytes, QStringLiteral("a file that did not load was rewritten"));
        QString errorText;
        QL_FUZZ_CHECK(!first.save(&errorText), QStringLiteral("saved over an unreadable file"));
        QL_FUZZ_CHECK(readFile(path) == bytes, QStringLiteral("a refused save wrote"));
        return 0;
    }

    QString errorText;
    QL_FUZZ_CHECK(first.save(&errorText), errorText);
    const QByteArray rewritten = readFile(path);
    const QJsonDocument output = QJsonDocument::fromJson(rewritten);
    QL_FUZZ_CHECK(output.isArray(), QString::fromUtf8(rewritten));
    QL_FUZZ_CHECK(output.array().size() == input.array().size(), QString::fromUtf8(rewritten));
    QL_FUZZ_CHECK(untouchedParts(output.array()) == untouchedParts(input.array()),
                  QString::fromUtf8(rewritten));

    // The same users come back, and a second rewrite changes nothing.
    UserRepository second(path);
    QL_FUZZ_CHECK(usersText(second.allUsers()) == usersText(first.allUsers()),
                  usersText(second.allUsers()).join(QLatin1Char('\n')) + QStringLiteral("\n--- was ---\n")
                      + usersText(first.allUsers()).join(QLatin1Char('\n')));
    for (const User &user : first.allUsers())
        QL_FUZZ_CHECK(second.findUser(user.loginName).has_value(), user.loginName);
    QL_FUZZ_CHECK(second.save(&errorText), errorText);
    QL_FUZZ_CHECK(readFile(path) == rewritten, QString::fromUtf8(readFile(path)));
    return 0;
}
