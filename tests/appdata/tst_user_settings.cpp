/*
 * Checks the per-user settings helpers against the QSettings store of the test process. It covers
 * how a login and a sub-key become a group and a key under userContext, when a group counts as
 * holding content, how one group is copied into another, and how legacy per-user groups move under
 * a login's userContext group. Each _data slot fills rows that the slot of the same name reads
 * through QFETCH, and init empties the store first, so each test sees only the keys it writes
 * through set.
 */
#include "shared/appdata/user_settings.h"
#include "tests/support/test_environment.h"

#include <QSettings>

using namespace ql;

// Every test works on the isolated settings store of the test process,
// emptied before each test.
class UserSettingsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs init before every test function and before every data row, so no row sees keys
    // left by an earlier row.
    void init() { QSettings().clear(); }
    void userContextNames_data();
    void userContextNames();
    void groupHasContent_data();
    void groupHasContent();
    void copySettingsGroup_data();
    void copySettingsGroup();
    void migrateMovesLegacyGroups();
    void migrateIgnoresBlankLogin();

private:
    // Writes one key through a fresh default QSettings, so tests can seed the store from plain
    // ASCII keys in one line.
    static void set(const char *key, const QVariant &value)
    {
        QSettings().setValue(QString::fromLatin1(key), value);
    }
};

void UserSettingsTest::userContextNames_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("subKey");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    // The login is trimmed and lower-cased into the group, and the sub-key follows after a slash:
    // Bob with control/view gives userContext/bob/control/view.
    QTest::newRow("plain") << QStringLiteral("Bob") << QStringLiteral("control/view")
                           << QStringLiteral("userContext/bob") << QStringLiteral("userContext/bob/control/view");
    // A sub-key that is blank adds nothing, so the key equals the group; the login " Bob " shows
    // that the login side is trimmed.
    QTest::newRow("blank sub-key") << QStringLiteral(" Bob ") << QStringLiteral("  ")
                                   << QStringLiteral("userContext/bob") << QStringLiteral("userContext/bob");
    // A sub-key that is not blank is appended as written, spaces included, so " a " gives
    // userContext/bob/ a .
    QTest::newRow("sub-key kept untrimmed") << QStringLiteral("bob") << QStringLiteral(" a ")
                                            << QStringLiteral("userContext/bob")
                                            << QStringLiteral("userContext/bob/ a ");
    // A login that trims to nothing gives a null QString for both the group and the key, whatever
    // the sub-key.
    QTest::newRow("blank login") << QStringLiteral("  ") << QStringLiteral("control/view") << QString()
                                 << QString();
}

void UserSettingsTest::userContextNames()
{
    QFETCH(QString, login);
    QFETCH(QString, subKey);
    QFETCH(QString, group);
    QFETCH(QString, key);
    QCOMPARE(userContextGroup(login), group);
    QCOMPARE(userContextKey(login, subKey), key);
}

void UserSettingsTest::groupHasContent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("expected");
    // Each row stores one key with the value 1 and asks whether group g holds anything; a key
    // directly in g counts, and so does a key only in a sub-group.
    QTest::newRow("direct key") << QStringLiteral("g/zoom") << true;
    QTest::newRow("only a sub-group") << QStringLiteral("g/panel/width") << true;
    // A value stored on the key g itself lies outside the group, so it does not count.
    QTest::newRow("value on the group name only") << QStringLiteral("g") << false;
    // gx begins with the same letter but is another group, so the check must match whole group
    // names, not string prefixes.
    QTest::newRow("sibling group") << QStringLiteral("gx/zoom") << false;
}

void UserSettingsTest::groupHasContent()
{
    QFETCH(QString, key);
    QFETCH(bool, expected);
    QSettings settings;
    settings.setValue(key, 1);
    QCOMPARE(settingsGroupHasContent(settings, QStringLiteral("g")), expected);
}

void UserSettingsTest::copySettingsGroup_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<int>("expectedZoom");
    // With overwrite false the target's own zoom of 5 survives; with true it takes the source's 2.
    QTest::newRow("keep existing") << false << 5;
    QTest::newRow("overwrite") << true << 2;
}

void UserSettingsTest::copySettingsGroup()
{
    QFETCH(bool, overwrite);
    QFETCH(int, expectedZoom);
    set("from/zoom", 2);
    set("from/panel/width", 300);
    set("from/panel/deep/flag", true);
    set("to/zoom", 5);
    set("to/other", QStringLiteral("kept"));

    QSettings settings;
    // Qualified with ql:: because the slot of the same name would otherwise hide the free
    // function.
    ql::copySettingsGroup(settings, QStringLiteral("from"), QStringLiteral("to"), overwrite);

    QCOMPARE(settings.value(QStringLiteral("to/zoom")).toInt(), expectedZoom);
    // Keys in nested sub-groups, down to from/panel/deep, are copied with their paths relative to
    // the group.
    QCOMPARE(settings.value(QStringLiteral("to/panel/width")).toInt(), 300);
    QCOMPARE(settings.value(QStringLiteral("to/panel/deep/flag")).toBool(), true);
    // A key found only in the target is left as it was.
    QCOMPARE(settings.value(QStringLiteral("to/other")).toString(), QStringLiteral("kept"));
    // Copying leaves the source alone.
    QCOMPARE(settings.value(QStringLiteral("from/zoom")).toInt(), 2);
}

void UserSettingsTest::migrateMovesLegacyGroups()
{
    set("control/view/bob/zoom", 2);
    set("control/view/bob/panel/width", 300);
    set("userContext/bob/control/view/zoom", 5);
    set("maps/last/bob/area/center", QStringLiteral("45,6")); // sub-groups only
    set("control/classIdMenu/bob/pinned", QStringLiteral("a;b"));
    set("control/view/carol/zoom", 3);
    set("control/sidebar/bobby/width", 10);

    // The login " Bob " is trimmed and lower-cased to bob, which matches the legacy groups named
    // bob below control/view, maps/last and control/classIdMenu.
    migrateLegacyUserSettings(QStringLiteral(" Bob "));

    QSettings settings;
    const auto value = [&settings](const char *key) {
        return settings.value(QString::fromLatin1(key));
    };
    // The userContext value of 5 beats the legacy 2, so migration does not overwrite keys the
    // user's group already holds.
    QCOMPARE(value("userContext/bob/control/view/zoom").toInt(), 5);
    // The login segment drops out of the path and the rest goes below the user's group:
    // control/view/bob/panel/width becomes userContext/bob/control/view/panel/width.
    QCOMPARE(value("userContext/bob/control/view/panel/width").toInt(), 300);
    // maps/last/bob holds sub-groups only, no direct key, and is still moved, which needs a
    // content check that looks into sub-groups.
    QCOMPARE(value("userContext/bob/maps/last/area/center").toString(), QStringLiteral("45,6"));
    QCOMPARE(value("userContext/bob/control/classIdMenu/pinned").toString(), QStringLiteral("a;b"));

    settings.beginGroup(QStringLiteral("control/view"));
    // Only carol is left below control/view, so bob's legacy group is removed, not merely copied.
    QCOMPARE(settings.childGroups(), QStringList{QStringLiteral("carol")});
    settings.endGroup();
    QVERIFY(!settings.contains(QStringLiteral("maps/last/bob/area/center")));
    QVERIFY(!settings.contains(QStringLiteral("control/classIdMenu/bob/pinned")));
    // Other users, even with a similar name, are not touched.
    QCOMPARE(value("control/view/carol/zoom").toInt(), 3);
    QCOMPARE(value("control/sidebar/bobby/width").toInt(), 10);
    // bobby is not bob, so nothing of control/sidebar turns up below userContext/bob.
    QVERIFY(!settings.contains(QStringLiteral("userContext/bob/control/sidebar/width")));
}

void UserSettingsTest::migrateIgnoresBlankLogin()
{
    set("control/view/bob/zoom", 2);
    // A login that trims to nothing makes migration do nothing: the store keeps exactly the one
    // key set above.
    migrateLegacyUserSettings(QStringLiteral("  "));
    QSettings settings;
    QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("control/view/bob/zoom")});
}

QL_TEST_GUILESS_MAIN(UserSettingsTest)
#include "tst_user_settings.moc"
