/*
 * Tests appDataRoot, sharedDataRoot and userDataDirectory. init clears QUORLANE_APP_DATA_ROOT,
 * QUORLANE_SHARED_DATA_ROOT and PROGRAMDATA, and each test then points them at folders inside a
 * fresh temporary directory. The checks cover trimming of environment values, fallback to platform
 * locations, creation of the chosen folder, and the warning logged under ql.core.user_context,
 * read back through MessageCapture, when creation fails. They also cover which login names yield a
 * user folder. cleanup reapplies the test identity after a test blanks the organisation name.
 */
#include "shared/appdata/data_roots.h"
#include "shared/appdata/platform_defaults.h"
#include "tests/appdata/message_capture.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

using namespace ql;

namespace {
// The logging category whose warnings the failure tests read back.
const QString kUserContextCategory = QStringLiteral("ql.core.user_context");
}

class DataRootsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void appDataRootFromEnvironment();
    void appDataRootFallsBackToPlatformLocation();
    void sharedDataRootAppendsIdentity_data();
    void sharedDataRootAppendsIdentity();
    void sharedDataRootWithoutOrganisation();
    void sharedDataRootFallsBackToPlatformFolder();
    void sharedDataRootFailureWarnsAndIsEmpty();
    void userDataDirectory_data();
    void userDataDirectory();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Held in an optional so that emplace in init replaces the previous test's directory with a
    // new one.
    std::optional<QTemporaryDir> m_dir;
};

void DataRootsTest::init()
{
    QVERIFY(m_dir.emplace().isValid());
    qunsetenv("QUORLANE_APP_DATA_ROOT");
    qunsetenv("QUORLANE_SHARED_DATA_ROOT");
    // Cleared so that no test picks up the machine's real value.
    qunsetenv("PROGRAMDATA");
}

void DataRootsTest::cleanup()
{
    // sharedDataRootWithoutOrganisation blanks the organisation name, so the identity is applied
    // again after each test.
    test::applyTestIdentity();
}

void DataRootsTest::appDataRootFromEnvironment()
{
    const QString root = path(QStringLiteral("Data/Nested"));
    // The padding of spaces and a tab must be trimmed, and the nested folder created with its
    // parents.
    qputenv("QUORLANE_APP_DATA_ROOT", QFile::encodeName(QStringLiteral("  ") + root + QStringLiteral("\t")));
    QCOMPARE(appDataRoot(), root);
    QVERIFY(QFileInfo(root).isDir());
}

void DataRootsTest::appDataRootFallsBackToPlatformLocation()
{
    // A value of only spaces counts as unset.
    qputenv("QUORLANE_APP_DATA_ROOT", "   ");
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(appDataRoot(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    // The platform location ends with the organisation and application names of the test identity.
    QVERIFY(expected.endsWith(QLatin1StringView("/Tolvark/Quorlane")));
}

void DataRootsTest::sharedDataRootAppendsIdentity_data()
{
    QTest::addColumn<QString>("sharedRoot");
    QTest::addColumn<QString>("programData");
    // A null QString in the first two columns means the variable is left unset.
    QTest::addColumn<QString>("expectedBase");
    QTest::newRow("shared root") << QStringLiteral("Shared") << QString() << QStringLiteral("Shared");
    // QUORLANE_SHARED_DATA_ROOT takes priority over PROGRAMDATA.
    QTest::newRow("shared root wins") << QStringLiteral("Shared") << QStringLiteral("PD")
                                      << QStringLiteral("Shared");
    // A blank shared root is ignored and PROGRAMDATA is used.
    QTest::newRow("blank shared root") << QStringLiteral("  ") << QStringLiteral("PD")
                                       << QStringLiteral("PD");
}

void DataRootsTest::sharedDataRootAppendsIdentity()
{
    QFETCH(QString, sharedRoot);
    QFETCH(QString, programData);
    QFETCH(QString, expectedBase);
    // Names become padded folders of the temporary directory; blanks stay blank.
    const auto inDir = [this](const QString &value) {
        return value.trimmed().isEmpty() ? value
                                         : QStringLiteral(" ") + path(value.trimmed()) + QStringLiteral(" ");
    };
    // isNull rather than isEmpty, so a blank but non-null value is still set.
    if (!sharedRoot.isNull())
        qputenv("QUORLANE_SHARED_DATA_ROOT", QFile::encodeName(inDir(sharedRoot)));
    if (!programData.isNull())
        qputenv("PROGRAMDATA", QFile::encodeName(inDir(programData)));

    // The identity is appended to the base: "Shared" gives <tmp>/Shared/Tolvark/Quorlane.
    const QString expected = path(expectedBase) + QStringLiteral("/Tolvark/Quorlane");
    QCOMPARE(sharedDataRoot(), expected);
    QVERIFY(QFileInfo(expected).isDir());
}

void DataRootsTest::sharedDataRootWithoutOrganisation()
{
    QCoreApplication::setOrganizationName(QStringLiteral("  "));
    qputenv("QUORLANE_SHARED_DATA_ROOT", QFile::encodeName(path(QStringLiteral("Shared"))));
    // With a blank organisation, only the application name is appended.
    QCOMPARE(sharedDataRoot(), path(QStringLiteral("Shared/Quorlane")));
}

void DataRootsTest::sharedDataRootFallsBackToPlatformFolder()
{
    // With no variable set, the root falls back to this machine-wide folder.
    const QString base = appdata_platform::fallbackProgramDataFolder();
    const QString organisationFolder = base + QStringLiteral("/Tolvark");
    const QString expected = organisationFolder + QStringLiteral("/Quorlane");
    // Existence is noted first so the test removes only folders it created.
    const bool existedBefore = QFileInfo::exists(organisationFolder);
    const bool appFolderExistedBefore = QFileInfo::exists(expected);

    test::MessageCapture capture;
    const QString root = sharedDataRoot();
    // An empty root must come with exactly one warning naming the path it tried.
    if (root.isEmpty()) {
        // An unprivileged account may not create machine-wide folders.
        QCOMPARE(capture.texts(QtWarningMsg, kUserContextCategory),
                 QStringList{QStringLiteral("Unable to create shared data root path=") + expected});
        return;
    }
    QCOMPARE(root, expected);
    QVERIFY(QFileInfo(root).isDir());
    // Leave the machine as it was.
    if (!appFolderExistedBefore)
        QDir().rmdir(expected);
    if (!existedBefore)
        QDir().rmdir(organisationFolder);
}

void DataRootsTest::sharedDataRootFailureWarnsAndIsEmpty()
{
    // A file where a folder must go cannot be turned into one, even by root.
    const QString blocker = path(QStringLiteral("blocker"));
    QVERIFY(test::writeFile(blocker, "x"));
    // Creating <blocker>/Tolvark/Quorlane must fail, because blocker is a file.
    qputenv("PROGRAMDATA", QFile::encodeName(blocker));

    test::MessageCapture capture;
    // On failure the result is empty and the warning names the full path.
    QCOMPARE(sharedDataRoot(), QString());
    QCOMPARE(capture.texts(QtWarningMsg, kUserContextCategory),
             QStringList{QStringLiteral("Unable to create shared data root path=") + blocker
                         + QStringLiteral("/Tolvark/Quorlane")});
}

void DataRootsTest::userDataDirectory_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("expectedName");
    // Logins are trimmed and lower-cased; dots and digits are kept.
    QTest::newRow("trimmed and lower-cased") << QStringLiteral("  Alice ") << QStringLiteral("alice");
    QTest::newRow("dotted") << QStringLiteral("jean.dupont2") << QStringLiteral("jean.dupont2");
    // Blank or empty logins, "..", and names holding either slash give no folder.
    QTest::newRow("blank") << QStringLiteral("   ") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("parent folder") << QStringLiteral("..") << QString();
    QTest::newRow("escaping path") << QStringLiteral("../../etc") << QString();
    QTest::newRow("nested path") << QStringLiteral("a/b") << QString();
    QTest::newRow("backslash path") << QStringLiteral("a\\b") << QString();
}

void DataRootsTest::userDataDirectory()
{
    QFETCH(QString, login);
    QFETCH(QString, expectedName);
    const QString root = path(QStringLiteral("root"));
    qputenv("QUORLANE_APP_DATA_ROOT", QFile::encodeName(root));

    const QString folder = ql::userDataDirectory(login);
    // An empty expected name means the login is rejected and the result is empty.
    if (expectedName.isEmpty()) {
        QCOMPARE(folder, QString());
        return;
    }
    QCOMPARE(folder, root + QLatin1Char('/') + expectedName);
    // The path is returned but the folder is not created.
    QVERIFY(!QFileInfo::exists(folder));
}

QL_TEST_GUILESS_MAIN(DataRootsTest)
#include "tst_data_roots.moc"
