#include "crashhelper/store/json_io.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace ql;

class JsonIoTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_dir.emplace().isValid()); }
    void readJsonObject_data();
    void readJsonObject();
    void writesIndentedJsonAndCreatesParents();
    void replacesExistingFile();
    void failedOpenLeavesPreviousFile_data();
    void failedOpenLeavesPreviousFile();
    void errorTextOnlyWhenAsked();
    void timestampFormat();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::optional<QTemporaryDir> m_dir;
};

void JsonIoTest::readJsonObject_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("object") << QByteArray(R"({"a": 1})") << true << QJsonObject{{QStringLiteral("a"), 1}};
    QTest::newRow("array") << QByteArray("[1, 2]") << true << QJsonObject{};
    QTest::newRow("not json") << QByteArray("hello") << true << QJsonObject{};
    QTest::newRow("empty file") << QByteArray() << true << QJsonObject{};
    QTest::newRow("missing") << QByteArray() << false << QJsonObject{};
}

void JsonIoTest::readJsonObject()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, create);
    QFETCH(QJsonObject, expected);
    if (create)
        QVERIFY(test::writeFile(path(QStringLiteral("f.json")), content));
    QCOMPARE(ql::readJsonObject(path(QStringLiteral("f.json"))), expected);
}

void JsonIoTest::writesIndentedJsonAndCreatesParents()
{
    const QString target = path(QStringLiteral("a/b/c.json"));
    const QJsonObject object{{QStringLiteral("k"), QStringLiteral("v")},
                             {QStringLiteral("n"), QJsonArray{1, 2}}};
    QString error = QStringLiteral("untouched");
    QVERIFY(writeJsonAtomically(target, object, &error));
    QCOMPARE(error, QStringLiteral("untouched"));
    const QByteArray bytes = test::readFile(target);
    QVERIFY(bytes.contains("\n    \"k\": \"v\""));
    QCOMPARE(ql::readJsonObject(target), object);
    // No temporary file is left beside it.
    QCOMPARE(QDir(path(QStringLiteral("a/b"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("c.json")});
}

void JsonIoTest::replacesExistingFile()
{
    const QString target = path(QStringLiteral("s.json"));
    QVERIFY(test::writeFile(target, QByteArray(R"({"old": true, "longer": "content content"})")));
    QVERIFY(writeJsonAtomically(target, QJsonObject{{QStringLiteral("new"), 1}}));
    QCOMPARE(ql::readJsonObject(target), (QJsonObject{{QStringLiteral("new"), 1}}));
}

void JsonIoTest::failedOpenLeavesPreviousFile_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::newRow("read-only file") << "readonly";
    QTest::newRow("file in the way of the folder") << "file-for-folder";
    QTest::newRow("folder in the way of the file") << "folder-for-file";
}

void JsonIoTest::failedOpenLeavesPreviousFile()
{
    QFETCH(QString, blocker);
    QString target = path(QStringLiteral("state.json"));
    const QByteArray previous = R"({"status": "pending"})";
    std::optional<test::WriteLock> lock;
    if (blocker == QLatin1StringView("readonly")) {
        QVERIFY(test::writeFile(target, previous));
        lock.emplace(target);
        QVERIFY(lock->isLocked());
    } else if (blocker == QLatin1StringView("file-for-folder")) {
        QVERIFY(test::writeFile(path(QStringLiteral("analysis")), previous));
        target = path(QStringLiteral("analysis/analysis.json"));
    } else {
        QVERIFY(QDir().mkpath(target));
    }

    QString error;
    QVERIFY(!writeJsonAtomically(target, QJsonObject{{QStringLiteral("status"), QStringLiteral("x")}}, &error));
    QCOMPARE(error, QStringLiteral("Impossible d'ouvrir %1.").arg(QDir::toNativeSeparators(target)));
    if (blocker == QLatin1StringView("readonly"))
        QCOMPARE(test::readFile(target), previous);
    if (blocker == QLatin1StringView("file-for-folder"))
        QCOMPARE(test::readFile(path(QStringLiteral("analysis"))), previous);
    // Nothing half-written is left in the folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp")),
             QStringList{});
}

void JsonIoTest::errorTextOnlyWhenAsked()
{
    QVERIFY(test::writeFile(path(QStringLiteral("blocker")), "x"));
    QVERIFY(!writeJsonAtomically(path(QStringLiteral("blocker/f.json")), QJsonObject{}));
}

void JsonIoTest::timestampFormat()
{
    const QDateTime moment(QDate(2025, 1, 31), QTime(16, 5, 9, 123), QTimeZone(7200));
    QCOMPARE(isoTimestampUtc(moment), QStringLiteral("2025-01-31T14:05:09.123Z"));
    QCOMPARE(isoTimestampUtc(QDateTime(QDate(2025, 1, 31), QTime(14, 5, 9), Qt::UTC)),
             QStringLiteral("2025-01-31T14:05:09.000Z"));
    const QString now = currentIsoTimestampUtc();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                 .match(now).hasMatch(), qPrintable(now));
}

QL_TEST_GUILESS_MAIN(JsonIoTest)
#include "tst_json_io.moc"
