/*
 * Tests UserRepository, which loads the users JSON array from the data root, repairs records in
 * memory, rewrites the file when a repair must be persisted, and saves it back on request. Each
 * test gets a fresh root and empty QSettings from init, writes users.json with writeUsers, and
 * constructs a repository, which loads the file in its constructor. Comparing the file bytes
 * before and after shows whether a rewrite happened. Further tests cover avatar paths, unloadable
 * files, failed writes, login lookup and generation, legacy settings moved per user, and the
 * default locations.
 */
#include "shared/appdata/data_roots.h"
#include "shared/appdata/user_repository.h"
#include "tests/appdata/message_capture.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

using namespace ql;

namespace {

// Warnings from the repository are captured under this logging category.
const QString kRepositoryCategory = QStringLiteral("ql.core.user_repository");
const QString kDefaultAvatar = QStringLiteral(":/Avatars/Ressources/assets/ajouter-un-ami.png");

// A record that needs no repair.
QJsonObject cleanRecord(const QString &login)
{
    return {{QStringLiteral("schemaVersion"), 2},
            {QStringLiteral("loginName"), login},
            {QStringLiteral("avatarPath"), QStringLiteral(":/a.png")},
            {QStringLiteral("createdAt"), QStringLiteral("2024-01-01T00:00:00.000Z")},
            {QStringLiteral("updatedAt"), QStringLiteral("2024-02-01T00:00:00.000Z")}};
}

// Returns a copy of object with member set to value, or with member removed when value is
// undefined, so rows can derive variants of cleanRecord.
QJsonObject with(QJsonObject object, const char *member, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(QLatin1StringView(member));
    else
        object.insert(QLatin1StringView(member), value);
    return object;
}

// Keeps the repository's order, so comparisons against this list also check how users are sorted.
QStringList loginsOf(const QList<User> &users)
{
    QStringList logins;
    for (const User &user : users)
        logins.append(user.loginName);
    return logins;
}

} // namespace

class UserRepositoryTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void repairsOnLoad_data();
    void repairsOnLoad();
    void rewriteKeepsUnknownContent();
    void avatarCopies_data();
    void avatarCopies();
    void missingFileLoadsEmpty();
    void unloadableFileIsNeverRewritten_data();
    void unloadableFileIsNeverRewritten();
    void failedRewriteKeepsRepairsInMemory();
    void failedSaveKeepsUsersFile_data();
    void failedSaveKeepsUsersFile();
    void findUser();
    void makeUniqueLogin_data();
    void makeUniqueLogin();
    void suggestLogin_data();
    void suggestLogin();
    void movesLegacySettingsOfLoadedUsers();
    void defaultLocations();

private:
    QString root() const { return m_dir->filePath(QStringLiteral("root")); }
    QString usersFile() const { return root() + QStringLiteral("/users.json"); }
    // Writes compact JSON and returns exactly the bytes written, or an empty array if the write
    // failed, so a later byte comparison detects any rewrite.
    QByteArray writeUsers(const QJsonArray &users) const
    {
        const QByteArray bytes = QJsonDocument(users).toJson(QJsonDocument::Compact);
        return test::writeFile(usersFile(), bytes) ? bytes : QByteArray();
    }
    // A file that is not a JSON array reads back as an empty array.
    QJsonArray readUsers() const { return QJsonDocument::fromJson(test::readFile(usersFile())).array(); }

    std::optional<QTemporaryDir> m_dir;
};

void UserRepositoryTest::init()
{
    QVERIFY(m_dir.emplace().isValid());
    qputenv("QUORLANE_APP_DATA_ROOT", QFile::encodeName(root()));
    QSettings().clear();
}

// Each row gives the stored records, the logins expected after loading and whether loading must
// rewrite the file. Repairs that only derive a login (trimming, lower-casing, falling back to
// pseudo, generating one) stay in memory. The file is rewritten for a case clash, or for a missing
// avatar, missing times or an old version.
void UserRepositoryTest::repairsOnLoad_data()
{
    QTest::addColumn<QJsonArray>("records");
    QTest::addColumn<QStringList>("logins");
    QTest::addColumn<bool>("rewritten");

    // A record whose loginName member is removed entirely, used to test generated logins.
    const QJsonObject nameless = with(cleanRecord(QString()), "loginName", QJsonValue::Undefined);
    QTest::newRow("clean") << QJsonArray{cleanRecord(QStringLiteral("alice"))} << QStringList{QStringLiteral("alice")}
                           << false;
    QTest::newRow("empty array") << QJsonArray{} << QStringList{} << false;
    QTest::newRow("upper-case login is only lower-cased")
        << QJsonArray{cleanRecord(QStringLiteral(" BOB "))} << QStringList{QStringLiteral("bob")} << false;
    // alice and Alice both become alice, so the second is renamed alice2, and that rename is
    // written to the file.
    QTest::newRow("logins differing in case")
        << QJsonArray{cleanRecord(QStringLiteral("alice")), cleanRecord(QStringLiteral("Alice"))}
        << QStringList{QStringLiteral("alice"), QStringLiteral("alice2")} << true;
    QTest::newRow("empty login falls back to pseudo")
        << QJsonArray{with(cleanRecord(QString()), "pseudo", QStringLiteral("Zed"))}
        << QStringList{QStringLiteral("zed")} << false;
    QTest::newRow("generated login") << QJsonArray{nameless} << QStringList{QStringLiteral("user")} << false;
    // The generated base "user" is already taken, so the two nameless records get user2 and user3
    // in turn.
    QTest::newRow("generated login taken")
        << QJsonArray{cleanRecord(QStringLiteral("user")), nameless, nameless}
        << QStringList{QStringLiteral("user"), QStringLiteral("user2"), QStringLiteral("user3")} << false;
    // With no login, the first and last names yield one by the suggestLogin rules: Élodie and
    // Martin-Durand give elodie.martin.durand.
    QTest::newRow("generated from names")
        << QJsonArray{with(with(nameless, "firstName", QStringLiteral("\u00c9lodie")), "lastName",
                           QStringLiteral("Martin-Durand"))}
        << QStringList{QStringLiteral("elodie.martin.durand")} << false;
    // Elements that are not objects are not loaded as users, and their presence alone does not
    // cause a rewrite.
    QTest::newRow("elements that are not objects")
        << QJsonArray{1, QStringLiteral("x"), cleanRecord(QStringLiteral("alice")), QJsonArray{}}
        << QStringList{QStringLiteral("alice")} << false;
    QTest::newRow("missing avatar")
        << QJsonArray{with(cleanRecord(QStringLiteral("alice")), "avatarPath", QJsonValue::Undefined)}
        << QStringList{QStringLiteral("alice")} << true;
    QTest::newRow("missing creation time")
        << QJsonArray{with(with(cleanRecord(QStringLiteral("alice")), "createdAt", QJsonValue::Undefined),
                           "updatedAt", QJsonValue::Undefined)}
        << QStringList{QStringLiteral("alice")} << true;
    QTest::newRow("schema version 1")
        << QJsonArray{with(cleanRecord(QStringLiteral("alice")), "schemaVersion", QJsonValue::Undefined)}
        << QStringList{QStringLiteral("alice")} << true;
}

// Every loaded user must be complete (version 2, valid times and an avatar) whether or not the
// file was rewritten.
void UserRepositoryTest::repairsOnLoad()
{
    QFETCH(QJsonArray, records);
    QFETCH(QStringList, logins);
    QFETCH(bool, rewritten);

    const QByteArray before = writeUsers(records);
    QVERIFY(!before.isEmpty());
    UserRepository repository;
    QCOMPARE(loginsOf(repository.allUsers()), logins);
    QCOMPARE(test::readFile(usersFile()) != before, rewritten);

    for (const User &user : repository.allUsers()) {
        QCOMPARE(user.schemaVersion, 2);
        QVERIFY(user.createdAt.isValid());
        QVERIFY(user.updatedAt.isValid());
        QVERIFY(!user.avatarPath.isEmpty());
    }
    if (rewritten) {
        // What was written loads back to the same users without another rewrite.
        const QByteArray after = test::readFile(usersFile());
        UserRepository again;
        QCOMPARE(loginsOf(again.allUsers()), logins);
        QCOMPARE(test::readFile(usersFile()), after);
    }
}

// Alice at schema version 1 forces a rewrite. The written file must keep every member the
// repository does not model, and must keep values it could not read, such as birthDate "someday"
// and overrides with a non-boolean value, exactly as stored.
void UserRepositoryTest::rewriteKeepsUnknownContent()
{
    QJsonObject old = with(cleanRecord(QStringLiteral("Alice")), "schemaVersion", 1);
    old.insert(QStringLiteral("theme"), QStringLiteral("dark"));
    old.insert(QStringLiteral("prefs"), QJsonObject{{QStringLiteral("grid"), true}});
    old.insert(QStringLiteral("birthDate"), QStringLiteral("someday"));
    old.insert(QStringLiteral("permissionOverrides"), QJsonObject{{QStringLiteral("x"), QStringLiteral("later")}});
    old.insert(QStringLiteral("role"), QStringLiteral("ADMIN"));
    const QJsonObject other = with(cleanRecord(QStringLiteral("bob")), "badge", 42);
    // The array mixes records with the non-object element 7, which must survive the rewrite.
    writeUsers({other, 7, old});

    UserRepository repository;
    const QJsonArray written = readUsers();
    QCOMPARE(written.size(), 3);

    // After the rewrite, alice comes first, bob second and the non-object element last, although
    // they were stored as bob, 7, alice.
    const QJsonObject alice = written.at(0).toObject();
    QCOMPARE(alice.value(QLatin1StringView("loginName")).toString(), QStringLiteral("alice"));
    QCOMPARE(alice.value(QLatin1StringView("pseudo")).toString(), QStringLiteral("alice"));
    QCOMPARE(alice.value(QLatin1StringView("schemaVersion")).toInt(), 2);
    // Role ADMIN is written back in lower case and also under level, and avatarPath is duplicated
    // into image.
    QCOMPARE(alice.value(QLatin1StringView("level")).toString(), QStringLiteral("admin"));
    QCOMPARE(alice.value(QLatin1StringView("image")).toString(), QStringLiteral(":/a.png"));
    QCOMPARE(alice.value(QLatin1StringView("theme")).toString(), QStringLiteral("dark"));
    QCOMPARE(alice.value(QLatin1StringView("prefs")).toObject(), old.value(QLatin1StringView("prefs")).toObject());
    QCOMPARE(alice.value(QLatin1StringView("birthDate")).toString(), QStringLiteral("someday"));
    QCOMPARE(alice.value(QLatin1StringView("permissionOverrides")),
             old.value(QLatin1StringView("permissionOverrides")));

    const QJsonObject bob = written.at(1).toObject();
    QCOMPARE(bob.value(QLatin1StringView("loginName")).toString(), QStringLiteral("bob"));
    QCOMPARE(bob.value(QLatin1StringView("badge")).toInt(), 42);
    QCOMPARE(written.at(2), QJsonValue(7));
}

// The rows decide whether an avatar path elsewhere is redirected to a file of the same name in
// root/users/avatars. That happens only when such a copy exists and the path is neither the copy
// itself nor a ":/" resource.
void UserRepositoryTest::avatarCopies_data()
{
    QTest::addColumn<QString>("avatar");
    QTest::addColumn<bool>("copyExists");
    QTest::addColumn<bool>("pointsAtCopy");

    QTest::newRow("copy in avatar folder") << QStringLiteral("elsewhere/face.png") << true << true;
    QTest::newRow("no copy") << QStringLiteral("elsewhere/face.png") << false << false;
    QTest::newRow("already the copy") << QStringLiteral("root/users/avatars/face.png") << true << false;
    QTest::newRow("resource") << QStringLiteral(":/img/face.png") << true << false;
}

void UserRepositoryTest::avatarCopies()
{
    QFETCH(QString, avatar);
    QFETCH(bool, copyExists);
    QFETCH(bool, pointsAtCopy);

    const QString copy = root() + QStringLiteral("/users/avatars/face.png");
    if (copyExists)
        QVERIFY(test::writeFile(copy, "png"));
    // Resource paths are kept as written; the other rows are made absolute inside the temporary
    // folder.
    const QString avatarPath = avatar.startsWith(QLatin1StringView(":/")) ? avatar : m_dir->filePath(avatar);
    const QByteArray before =
        writeUsers({with(cleanRecord(QStringLiteral("alice")), "avatarPath", avatarPath)});

    UserRepository repository;
    const std::optional<User> alice = repository.findUser(QStringLiteral("alice"));
    QVERIFY(alice);
    QCOMPARE(alice->avatarPath, pointsAtCopy ? copy : avatarPath);
    // Redirecting the avatar is a repair that is written to the file; leaving the path alone must
    // not cause a rewrite.
    QCOMPARE(test::readFile(usersFile()) != before, pointsAtCopy);
    if (pointsAtCopy)
        QCOMPARE(readUsers().at(0).toObject().value(QLatin1StringView("avatarPath")).toString(), copy);
}

// A missing file gives an empty, successful load, and loading does not create the file.
void UserRepositoryTest::missingFileLoadsEmpty()
{
    UserRepository repository;
    QVERIFY(repository.load());
    QVERIFY(repository.allUsers().isEmpty());
    QVERIFY(!QFileInfo::exists(usersFile()));
    QCOMPARE(repository.filePath(), usersFile());
}

// A JSON object, truncated JSON and a folder in place of the file each make load fail with a
// warning that names the file.
void UserRepositoryTest::unloadableFileIsNeverRewritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("warning");
    QTest::newRow("object") << QByteArray(R"({"loginName": "alice"})") << false
                            << QStringLiteral("Users file is not a JSON array");
    QTest::newRow("broken json") << QByteArray(R"([{"loginName": "alice")") << false
                                 << QStringLiteral("Users file is not a JSON array");
    // A folder at the file's path cannot be opened as a file, so it gives the open warning rather
    // than the array one.
    QTest::newRow("unreadable") << QByteArray() << true << QStringLiteral("Unable to open users file");
}

void UserRepositoryTest::unloadableFileIsNeverRewritten()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, folder);
    QFETCH(QString, warning);
    if (folder)
        QVERIFY(QDir().mkpath(usersFile()));
    else
        QVERIFY(test::writeFile(usersFile(), content));

    test::MessageCapture capture;
    UserRepository repository;
    // Two identical warnings are expected: one from the load in the constructor and one from this
    // explicit load.
    QVERIFY(!repository.load());
    QVERIFY(repository.allUsers().isEmpty());
    const QString expected = warning + QLatin1Char(' ') + usersFile();
    QCOMPARE(capture.texts(QtWarningMsg, kRepositoryCategory), (QStringList{expected, expected}));

    // After a failed load, save must refuse and report why. The file or folder then keeps exactly
    // its previous content instead of being replaced by the empty list held in memory.
    QString error;
    QVERIFY(!repository.save(&error));
    QVERIFY(!error.isEmpty());
    if (folder)
        QVERIFY(QFileInfo(usersFile()).isDir());
    else
        QCOMPARE(test::readFile(usersFile()), content);
}

// Loading succeeds even when persisting a migration fails. The repaired record (version 2) stays
// in memory, the file keeps its old bytes and each load logs the failure once.
void UserRepositoryTest::failedRewriteKeepsRepairsInMemory()
{
    const QByteArray before =
        writeUsers({with(cleanRecord(QStringLiteral("alice")), "schemaVersion", QJsonValue::Undefined)});
    // WriteLock denies writes in the data folder; the test is skipped where that cannot be done.
    test::WriteLock lock(root());
    if (!lock.isLocked())
        QSKIP("cannot make the data folder unwritable here");
    // Writing a probe file checks whether the lock is actually enforced. If the write succeeds,
    // the test is skipped, because its checks would prove nothing.
    const QString probe = root() + QStringLiteral("/probe");
    if (test::writeFile(probe, "x")) {
        QFile::remove(probe);
        QSKIP("the lock's deny entry is not enforced: Wine keeps access lists without checking them");
    }

    test::MessageCapture capture;
    UserRepository repository;
    QVERIFY(repository.load());
    QCOMPARE(repository.findUser(QStringLiteral("alice"))->schemaVersion, 2);
    QCOMPARE(test::readFile(usersFile()), before);
    const QString expected = QStringLiteral("Failed to persist migrated users: Impossible d'ouvrir le fichier des utilisateurs.");
    QCOMPARE(capture.texts(QtWarningMsg, kRepositoryCategory), (QStringList{expected, expected}));

    QString error = QStringLiteral("untouched");
    // save reports through error only when given a pointer; the call without one must still return
    // false.
    QVERIFY(!repository.save(&error));
    QCOMPARE(error, QStringLiteral("Impossible d'ouvrir le fichier des utilisateurs."));
    QVERIFY(!repository.save()); // no message asked for
}

// Neither fault may produce the open error: each row must yield the write error text.
void UserRepositoryTest::failedSaveKeepsUsersFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file-size limit") << "limit";
    QTest::newRow("full file system") << "full";
}

void UserRepositoryTest::failedSaveKeepsUsersFile()
{
    QFETCH(QString, fault);
    // The small file system is mounted on root only for the "full" row, and that row is skipped
    // where mounting is not possible.
    std::optional<test::SmallFileSystem> small;
    if (fault == QLatin1StringView("full")) {
        small.emplace(root(), 64 * 1024);
        if (!small->isMounted())
            QSKIP(qPrintable(small->reason()));
    }
    const QByteArray before = writeUsers({cleanRecord(QStringLiteral("alice")),
                                          cleanRecord(QStringLiteral("bob"))});
    UserRepository repository;
    QCOMPARE(repository.allUsers().size(), 2);
    QCOMPARE(test::readFile(usersFile()), before); // nothing to repair, nothing rewritten

    // The result is packed as "1" or "0" followed by the error text, so it can be passed back as
    // bytes from a child process.
    const auto save = [&repository]() -> QByteArray {
        QString error;
        const bool ok = repository.save(&error);
        return (ok ? "1" : "0") + error.toUtf8();
    };
    QByteArray outcome;
    if (fault == QLatin1StringView("limit")) {
        // For the "limit" row the save runs in a child process with a file-size limit; the row is
        // skipped where that is not supported.
        const test::ChildRun run = test::runInChild(save, 30000, 64);
        if (!run.supported)
            QSKIP("no child process with a file-size limit on this system");
        QVERIFY(run.finished);
        outcome = run.output;
    } else {
        // The filler takes up the remaining space before the save and is removed afterwards, so
        // users.json is the only file left to check.
        QVERIFY(test::fillFileSystem(root() + QStringLiteral("/filler")));
        outcome = save();
        QFile::remove(root() + QStringLiteral("/filler"));
    }
    QCOMPARE(QString::fromUtf8(outcome),
             QStringLiteral("0Impossible d'\u00e9crire le fichier des utilisateurs."));
    QCOMPARE(test::readFile(usersFile()), before);
    // A failed save must leave the old bytes in place and no partial or temporary file beside
    // them; Hidden is included so that hidden leftovers are caught too.
    QStringList left = QDir(root()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, QStringList{QStringLiteral("users.json")});
}

// allUsers is sorted by the lower-cased login, and findUser trims its argument and ignores case; a
// blank name finds nothing.
void UserRepositoryTest::findUser()
{
    writeUsers({cleanRecord(QStringLiteral("carol")), cleanRecord(QStringLiteral("Alice")),
                cleanRecord(QStringLiteral("bob"))});
    UserRepository repository;
    QCOMPARE(loginsOf(repository.allUsers()),
             (QStringList{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")}));
    QCOMPARE(repository.findUser(QStringLiteral(" ALICE "))->loginName, QStringLiteral("alice"));
    QVERIFY(!repository.findUser(QStringLiteral("dave")));
    QVERIFY(!repository.findUser(QStringLiteral("  ")));
}

// With alice and alice2 stored, a taken base gets the first free numeric suffix counting from 2. A
// login equal to ignored, compared after trimming and without regard to case, counts as free.
void UserRepositoryTest::makeUniqueLogin_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("ignored");
    QTest::addColumn<QString>("expected");
    // alice and alice2 are both taken, so the result is alice3.
    QTest::newRow("taken") << QStringLiteral("alice") << QString() << QStringLiteral("alice3");
    QTest::newRow("taken but ignored") << QStringLiteral("alice") << QStringLiteral(" Alice ")
                                       << QStringLiteral("alice");
    // ALICE is taken, as alice, and alice2 counts as free because it is the ignored login.
    QTest::newRow("candidate ignored") << QStringLiteral("ALICE") << QStringLiteral("alice2")
                                       << QStringLiteral("alice2");
    QTest::newRow("free") << QStringLiteral(" Bob ") << QString() << QStringLiteral("bob");
    // An empty base becomes "user", but a blank base gives an empty result.
    QTest::newRow("empty base") << QString() << QString() << QStringLiteral("user");
    QTest::newRow("blank base") << QStringLiteral("   ") << QString() << QString();
}

void UserRepositoryTest::makeUniqueLogin()
{
    QFETCH(QString, base);
    QFETCH(QString, ignored);
    QFETCH(QString, expected);
    writeUsers({cleanRecord(QStringLiteral("alice")), cleanRecord(QStringLiteral("alice2"))});
    UserRepository repository;
    QCOMPARE(repository.makeUniqueLogin(base, ignored), expected);
}

// suggestLogin removes accents, lower-cases, splits on any character that is not a letter or
// digit, and joins the parts from both names with dots. When nothing is left, the result is
// "user".
void UserRepositoryTest::suggestLogin_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("expected");
    QTest::newRow("accents and dash") << QStringLiteral("\u00c9lodie") << QStringLiteral("Martin-Durand")
                                      << QStringLiteral("elodie.martin.durand");
    QTest::newRow("both empty") << QString() << QString() << QStringLiteral("user");
    QTest::newRow("only symbols") << QStringLiteral("--") << QStringLiteral("!!") << QStringLiteral("user");
    QTest::newRow("first only") << QStringLiteral(" Ana\u00efs ") << QString() << QStringLiteral("anais");
    // The apostrophe splits O'Brien into o and brien.
    QTest::newRow("last only") << QString() << QStringLiteral("O'Brien") << QStringLiteral("o.brien");
    QTest::newRow("digits kept") << QStringLiteral("R2 D2") << QStringLiteral("\u00c73PO") << QStringLiteral("r2.d2.c3po");
}

void UserRepositoryTest::suggestLogin()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, expected);
    QCOMPARE(ql::suggestLogin(first, last), expected);
}

// Loading a user moves a setting such as control/view/bob/zoom to
// userContext/bob/control/view/zoom, using the login as loaded (bob rather than Bob), and removes
// the old key.
void UserRepositoryTest::movesLegacySettingsOfLoadedUsers()
{
    QSettings().setValue(QStringLiteral("control/view/bob/zoom"), 3);
    writeUsers({cleanRecord(QStringLiteral("Bob"))});
    UserRepository repository;
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("userContext/bob/control/view/zoom")).toInt(), 3);
    QVERIFY(!settings.contains(QStringLiteral("control/view/bob/zoom")));
}

// The default paths derive from QUORLANE_APP_DATA_ROOT: users.json directly under it and avatars
// in users/avatars, a folder that exists once avatarsDirectory has been called.
void UserRepositoryTest::defaultLocations()
{
    QCOMPARE(usersFilePath(), usersFile());
    QCOMPARE(avatarsDirectory(), root() + QStringLiteral("/users/avatars"));
    QVERIFY(QFileInfo(avatarsDirectory()).isDir());

    // An explicit path is used as given.
    const QString other = m_dir->filePath(QStringLiteral("other/users.json"));
    QVERIFY(test::writeFile(other, QJsonDocument(QJsonArray{cleanRecord(QStringLiteral("eve"))}).toJson()));
    UserRepository repository(other);
    QCOMPARE(repository.filePath(), other);
    QVERIFY(repository.findUser(QStringLiteral("eve")));
}

QL_TEST_GUILESS_MAIN(UserRepositoryTest)
#include "tst_user_repository.moc"
