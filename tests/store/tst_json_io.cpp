/*
 * Tests the JSON store helpers: reading whole objects and single members, atomic writes with and
 * without a disk sync, streamed text members, and UTC timestamps. init() gives each test function
 * a fresh temporary directory, so directory listings can assert exactly which files remain. The
 * write tests check that a failure returns false with an exact message, leaves the previous file
 * byte for byte and leaves no temporary behind; the durable and unsynced paths share rows through
 * writeJson and the "unsynced" column. The read tests take QJsonDocument's full parse as the
 * reference, including reads in tiny chunks. Fault cases use child processes, a small file system,
 * FIFOs and links, and skip where the platform cannot provide them.
 */
#include "crashhelper/store/json_io.h"
#include "shared/appdata/file_safety.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace ql;

// Qt Test fixture; each private slot is a test function or, with the _data suffix, the row table
// that QFETCH reads in the function of the same name.
class JsonIoTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt calls init before each test function and each data row; emplacing destroys the previous
    // QTemporaryDir, which removes its folder, so every row starts in an empty directory.
    void init() { QVERIFY(m_dir.emplace().isValid()); }
    void readJsonObject_data();
    void readJsonObject();
    void writesIndentedJsonAndCreatesParents();
    void replacesExistingFile_data();
    void replacesExistingFile();
    void failedOpenLeavesPreviousFile_data();
    void failedOpenLeavesPreviousFile();
    void errorTextOnlyWhenAsked();
    void failedWriteLeavesPreviousFile_data();
    void failedWriteLeavesPreviousFile();
    void removesLeftoversOfTheSameFile();
    void replacesLinkInsteadOfWritingThrough_data();
    void replacesLinkInsteadOfWritingThrough();
    void specialFilesReadAsMissing_data();
    void specialFilesReadAsMissing();
    void readJsonMemberAgreesWithFullParse_data();
    void readJsonMemberAgreesWithFullParse();
    void textMemberSplicedLikeTheFrameworkWrites_data();
    void textMemberSplicedLikeTheFrameworkWrites();
    void streamedTextWriteFailureIsReported();
    void timestampFormat();

private:
    // Joins a relative name onto the current row's temporary directory; it needs init to have
    // emplaced m_dir first.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Held in std::optional so init can replace it with a fresh directory rather than reuse one
    // that earlier rows wrote into.
    std::optional<QTemporaryDir> m_dir;
};

// Only a top-level object counts as a result; arrays, non-JSON text, an empty file and a missing
// file must all read as an empty object.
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
    // The "missing" row leaves the file absent, which works only because the directory is fresh
    // for each row.
    if (create)
        QVERIFY(test::writeFile(path(QStringLiteral("f.json")), content));
    QCOMPARE(ql::readJsonObject(path(QStringLiteral("f.json"))), expected);
}

void JsonIoTest::writesIndentedJsonAndCreatesParents()
{
    // None of a, a/b exists yet, so the write must create both parent folders before it can place
    // c.json.
    const QString target = path(QStringLiteral("a/b/c.json"));
    const QJsonObject object{{QStringLiteral("k"), QStringLiteral("v")},
                             {QStringLiteral("n"), QJsonArray{1, 2}}};
    // A sentinel value shows that a successful write leaves the error text alone rather than
    // clearing it.
    QString error = QStringLiteral("untouched");
    QVERIFY(writeJsonAtomically(target, object, &error));
    QCOMPARE(error, QStringLiteral("untouched"));
    const QByteArray bytes = test::readFile(target);
    // A newline followed by four spaces before the key shows the indented layout, not the compact
    // one.
    QVERIFY(bytes.contains("\n    \"k\": \"v\""));
    QCOMPARE(ql::readJsonObject(target), object);
    // No temporary file is left beside it.
    QCOMPARE(QDir(path(QStringLiteral("a/b"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("c.json")});
}

namespace {

// The JSON writer, or the same bytes through the save that does not wait
// for the disk: both keep every promise but that one.
bool writeJson(const QString &target, const QJsonObject &object, QString *error, bool unsynced)
{
    // The durable path goes straight to writeJsonAtomically, so rows that pass false test exactly
    // the public writer.
    if (!unsynced)
        return writeJsonAtomically(target, object, error);
    // Serializes with the same indented layout as the durable writer, so both modes produce
    // identical files and the same assertions apply to each.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // The callback reports success only when every byte was written; a short write returns false,
    // which is what the write-failure rows rely on.
    return writeFileAtomically(
        target, [&](QIODevice &out) { return out.write(bytes) == bytes.size(); }, error,
        AtomicSaveSync::Unsynced);
}

// Both modes' data functions use this column, so every test that does QFETCH(bool, unsynced) finds
// the same name.
void addSyncColumn()
{
    QTest::addColumn<bool>("unsynced");
}

} // namespace

// One row per mode; the test body is shared.
void JsonIoTest::replacesExistingFile_data()
{
    addSyncColumn();
    QTest::newRow("durable") << false;
    QTest::newRow("unsynced") << true;
}

void JsonIoTest::replacesExistingFile()
{
    QFETCH(bool, unsynced);
    const QString target = path(QStringLiteral("s.json"));
    // The old content is longer than the new, so any leftover bytes from writing in place would
    // make the read-back differ from the new object.
    QVERIFY(test::writeFile(target, QByteArray(R"({"old": true, "longer": "content content"})")));
    // Owner read/write plus group read is a set narrower than usual defaults, so a writer that
    // recreated the file with default permissions would be caught.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // What the system keeps of them: Windows has no group bits to narrow.
    const QFile::Permissions kept = QFile::permissions(target);
    QVERIFY(writeJson(target, QJsonObject{{QStringLiteral("new"), 1}}, nullptr, unsynced));
    QCOMPARE(ql::readJsonObject(target), (QJsonObject{{QStringLiteral("new"), 1}}));
    // The file keeps its permissions, and no temporary is left beside it.
    QCOMPARE(QFile::permissions(target), kept);
    // Hidden entries are listed too, so a dot-named temporary left beside s.json would show up.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("s.json")});
}

// Three ways to make the open fail, each in both modes: six rows, named through addRow's
// printf-style format.
void JsonIoTest::failedOpenLeavesPreviousFile_data()
{
    QTest::addColumn<QString>("blocker");
    addSyncColumn();
    for (const bool unsynced : {false, true}) {
        const char *mode = unsynced ? ", unsynced" : "";
        QTest::addRow("read-only file%s", mode) << "readonly" << unsynced;
        QTest::addRow("file in the way of the folder%s", mode) << "file-for-folder" << unsynced;
        QTest::addRow("folder in the way of the file%s", mode) << "folder-for-file" << unsynced;
    }
}

void JsonIoTest::failedOpenLeavesPreviousFile()
{
    QFETCH(QString, blocker);
    QFETCH(bool, unsynced);
    QString target = path(QStringLiteral("state.json"));
    const QByteArray previous = R"({"status": "pending"})";
    std::optional<test::WriteLock> lock;
    // A previous file exists and is held by a test::WriteLock, so the new content cannot be opened
    // for writing over it.
    if (blocker == QLatin1StringView("readonly")) {
        QVERIFY(test::writeFile(target, previous));
        lock.emplace(target);
        QVERIFY(lock->isLocked());
    } else if (blocker == QLatin1StringView("file-for-folder")) {
        QVERIFY(test::writeFile(path(QStringLiteral("analysis")), previous));
        target = path(QStringLiteral("analysis/analysis.json"));
    } else {
        // mkpath on the target itself leaves a directory at the file's own path.
        QVERIFY(QDir().mkpath(target));
    }

    QString error;
    QVERIFY(!writeJson(target, QJsonObject{{QStringLiteral("status"), QStringLiteral("x")}}, &error,
                       unsynced));
    // The message must be the open-failure text with the path in native separators, the same in
    // every blocker and both modes.
    QCOMPARE(error, QStringLiteral("Impossible d'ouvrir %1.").arg(QDir::toNativeSeparators(target)));
    // Only the read-only and file-for-folder rows have a previous file whose bytes can be checked.
    if (blocker == QLatin1StringView("readonly"))
        QCOMPARE(test::readFile(target), previous);
    if (blocker == QLatin1StringView("file-for-folder"))
        QCOMPARE(test::readFile(path(QStringLiteral("analysis"))), previous);
    // Nothing half-written is left in the folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp")),
             QStringList{});
}

// The same blocked folder as above, but with no error pointer passed: the write must still just
// return false.
void JsonIoTest::errorTextOnlyWhenAsked()
{
    QVERIFY(test::writeFile(path(QStringLiteral("blocker")), "x"));
    QVERIFY(!writeJsonAtomically(path(QStringLiteral("blocker/f.json")), QJsonObject{}));
}

namespace {

// A state file of the crash handler's usual size.
const QByteArray kPreviousState = QByteArray(R"({
    "status": "pending",
    "helperPresentedAtUtc": "2025-01-31T14:05:09.123Z",
    "helperLastAction": "presented",
    "suppressNextLaunchPrompt": true,
    "note": "written before the failure"
}
)");

// The 8192-character value makes the new document far larger than kPreviousState, so the fault
// strikes while writing the new content.
QJsonObject largeObject()
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("exported")},
                       {QStringLiteral("stackText"), QString(8192, QLatin1Char('s'))}};
}

// Packs the result into one byte string so it can come back from a child process and be compared
// whole; a failure with error "E" gives "0E".
QByteArray encodeOutcome(bool ok, const QString &error)
{
    return (ok ? "1" : "0") + error.toUtf8();
}

} // namespace

// Two write faults, each in both modes: four rows.
void JsonIoTest::failedWriteLeavesPreviousFile_data()
{
    QTest::addColumn<QString>("fault");
    addSyncColumn();
    for (const bool unsynced : {false, true}) {
        const char *mode = unsynced ? ", unsynced" : "";
        QTest::addRow("file-size limit%s", mode) << "limit" << unsynced;
        QTest::addRow("full file system%s", mode) << "full" << unsynced;
    }
}

void JsonIoTest::failedWriteLeavesPreviousFile()
{
    QFETCH(QString, fault);
    QFETCH(bool, unsynced);
    std::optional<test::SmallFileSystem> small;
    QString folder = m_dir->path();
    if (fault == QLatin1StringView("full")) {
        folder = path(QStringLiteral("small"));
        // Mounts a small file system at "small" for the whole test; rows skip with its reason
        // where mounting is not possible.
        small.emplace(folder, 64 * 1024);
        if (!small->isMounted())
            QSKIP(qPrintable(small->reason()));
    }
    const QString target = folder + QStringLiteral("/state.json");
    // The previous state is written before the filler, so it is already on disk when space runs
    // out.
    QVERIFY(test::writeFile(target, kPreviousState));

    QByteArray outcome;
    if (fault == QLatin1StringView("limit")) {
        // The limit lets the old file be but stops the new one half-way.
        const test::ChildRun run = test::runInChild(
            [&] {
                QString error;
                const bool ok = writeJson(target, largeObject(), &error, unsynced);
                return encodeOutcome(ok, error);
            },
            30000, 1024);
        if (!run.supported)
            QSKIP("no child process with a file-size limit on this system");
        QVERIFY(run.finished);
        outcome = run.output;
    } else {
        // The filler takes the remaining space, so the large write in this process fails part-way.
        QVERIFY(test::fillFileSystem(folder + QStringLiteral("/filler")));
        QString error;
        const bool ok = writeJson(target, largeObject(), &error, unsynced);
        outcome = encodeOutcome(ok, error);
    }

    // The leading "0" is the failed outcome; the rest must be the write-failure message with the
    // native path, whichever fault and mode.
    QCOMPARE(QString::fromUtf8(outcome),
             QStringLiteral("0Impossible d'ecrire %1.").arg(QDir::toNativeSeparators(target)));
    QCOMPARE(test::readFile(target), kPreviousState);
    // The cut-off temporary is gone too.
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.removeAll(QStringLiteral("filler"));
    QCOMPARE(left, QStringList{QStringLiteral("state.json")});
}

void JsonIoTest::removesLeftoversOfTheSameFile()
{
    const QString target = path(QStringLiteral("users.json"));
    // One hour back, so a file backdated to it reads as old, while files left at the current time
    // read as recent.
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const auto make = [&](const QString &name, bool old) {
        const QString file = path(name);
        // Each file gets a cut-off JSON fragment so the final check can tell it was neither
        // rewritten nor replaced.
        QVERIFY(test::writeFile(file, "{\"cut"));
        if (old) {
            QFile handle(file);
            QVERIFY(handle.open(QIODevice::ReadWrite));
            QVERIFY(handle.setFileTime(longAgo, QFileDevice::FileModificationTime));
        }
    };
    // What a kill at the wrong moment leaves: the writer's own names only.
    make(QStringLiteral(".ql-save-users.json.aBcDeF"), true);
    // Both leftovers expected to go are old and carry the ".ql-save-" prefix with the target's own
    // name.
    make(QStringLiteral(".ql-save-users.json.Qx9Zk2.Ab12Cd"), true); // the save file's own temporary
    // Not the writer's: a save still running elsewhere, the user's own files
    // (of the same <name>.<6 letters> form too), another file's leftover.
    const QStringList kept{QStringLiteral(".ql-save-users.json.GhIjKl"),
                           QStringLiteral("users.json.backup"), QStringLiteral("users.json.aBcDeF"),
                           QStringLiteral("users.json.bak"),
                           QStringLiteral(".ql-save-users.json.aBcDeFg"),
                           QStringLiteral(".ql-save-state.json.aBcDeF")};
    // Every kept name is backdated except the GhIjKl one, which stays recent like a save still in
    // progress; the others are old but do not fit the writer's naming form for users.json.
    for (const QString &name : kept)
        make(name, name != QLatin1String(".ql-save-users.json.GhIjKl"));

    QVERIFY(writeJsonAtomically(target, QJsonObject{{QStringLiteral("k"), 1}}));

    // The expected listing is the kept files plus the new users.json; both lists are sorted so the
    // comparison does not depend on directory order.
    QStringList expected = kept;
    expected.append(QStringLiteral("users.json"));
    expected.sort();
    QStringList actual = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    actual.sort();
    QCOMPARE(actual, expected);
    // Kept files must hold their fragment unchanged, not just still exist.
    for (const QString &name : kept)
        QCOMPARE(test::readFile(path(name)), QByteArray("{\"cut"));
}

void JsonIoTest::replacesLinkInsteadOfWritingThrough_data()
{
    addSyncColumn();
    QTest::newRow("durable") << false;
    QTest::newRow("unsynced") << true;
}

void JsonIoTest::replacesLinkInsteadOfWritingThrough()
{
    QFETCH(bool, unsynced);
    // The link target lives outside the crash folder, and its content must survive the write
    // untouched.
    const QString outside = path(QStringLiteral("outside.json"));
    QVERIFY(test::writeFile(outside, R"({"outside": true})"));
    const QString target = path(QStringLiteral("crash/state.json"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("crash"))));
    // Platforms or folders that cannot create symbolic links skip the row rather than fail.
    if (!QFile::link(outside, target))
        QSKIP("links cannot be made here");

    // The write must replace the link at target with a regular file, as the next three checks
    // show.
    QVERIFY(writeJson(target, QJsonObject{{QStringLiteral("k"), 1}}, nullptr, unsynced));
    QCOMPARE(test::readFile(outside), QByteArray(R"({"outside": true})"));
    QVERIFY(!QFileInfo(target).isSymLink());
    QCOMPARE(ql::readJsonObject(target), (QJsonObject{{QStringLiteral("k"), 1}}));
}

// A link, a FIFO and a folder at the file's path must all read as an empty object, like a missing
// file.
void JsonIoTest::specialFilesReadAsMissing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file") << "link";
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("folder") << "folder";
}

void JsonIoTest::specialFilesReadAsMissing()
{
    QFETCH(QString, kind);
    const QString outside = path(QStringLiteral("outside.json"));
    QVERIFY(test::writeFile(outside, R"({"outside": true})"));
    const QString target = path(QStringLiteral("crash.json"));
    if (kind == QLatin1StringView("link") && !QFile::link(outside, target))
        QSKIP("links cannot be made here");
    if (kind == QLatin1StringView("fifo") && !test::makeFifo(target))
        QSKIP("no FIFOs on this system");
    if (kind == QLatin1StringView("folder"))
        QVERIFY(QDir().mkpath(target));

    // Opening a FIFO blocks until a writer comes: read in a child that a
    // watchdog ends, so the test reports instead of hanging.
    const test::ChildRun run = test::runInChild(
        [&] { return QJsonDocument(ql::readJsonObject(target)).toJson(QJsonDocument::Compact); },
        5000);
    if (!run.supported)
        QSKIP("no child process on this system");
    QVERIFY2(run.finished, "the read blocked");
    QCOMPARE(run.output, QByteArray("{}"));
}

// Every row's expected value comes from QJsonDocument's full parse, so readJsonMember must agree
// with it: the member's value where the framework accepts the document, Undefined where it refuses
// the whole document or the member is absent.
void JsonIoTest::readJsonMemberAgreesWithFullParse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("object member") << QByteArray(R"({"a": 1, "fullDecode": {"status": "running"}, "z": [1]})");
    QTest::newRow("indented") << QJsonDocument(QJsonObject{
        {QStringLiteral("fullDecode"), QJsonObject{{QStringLiteral("status"), QStringLiteral("done")}}},
        {QStringLiteral("stackText"), QStringLiteral("line\n\"quoted\" {brace} [bracket] \\")}}).toJson();
    QTest::newRow("quotes and brackets in strings before it")
        << QByteArray(R"({"s": "a\"}{[\\", "t": "\\\\", "fullDecode": {"k": "v"}})");
    // With duplicate keys the full parse keeps the last, so the streaming reader must not stop at
    // the first match.
    QTest::newRow("last of duplicates") << QByteArray(R"({"fullDecode": 1, "fullDecode": {"last": true}})");
    QTest::newRow("escaped key") << QByteArray(R"({"full\u0044ecode": {"a": 1}})");
    // A member of the same name inside a nested object must not count; only top-level members do.
    QTest::newRow("nested only") << QByteArray(R"({"a": {"fullDecode": 1}})");
    QTest::newRow("missing") << QByteArray(R"({"a": 1})");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("text value") << QByteArray(R"({"fullDecode": "x"})");
    QTest::newRow("literal value") << QByteArray(R"({"fullDecode":null})");
    QTest::newRow("number value") << QByteArray("{\"fullDecode\"\t:\r\n-1.5e3\n}\n");
    QTest::newRow("array value") << QByteArray(R"({"fullDecode": [1, {"a": "]"}]})");
    // A top-level array yields Undefined even though it holds an object with the key.
    QTest::newRow("top-level array") << QByteArray(R"([{"fullDecode": 1}])");
    // A truncated document fails the full parse, so the member must read as Undefined even though
    // it is complete.
    QTest::newRow("cut off after the member") << QByteArray(R"({"fullDecode": {"a": 1}, "stackText": "abc)");
    QTest::newRow("cut off inside the member") << QByteArray(R"({"fullDecode": {"a": 1)");
    QTest::newRow("trailing garbage") << QByteArray(R"({"fullDecode": 1} x)");
    QTest::newRow("missing colon") << QByteArray(R"({"fullDecode" 1})");
    QTest::newRow("broken member value") << QByteArray(R"({"fullDecode": {"a": }})");
    QTest::newRow("not json") << QByteArray("fullDecode");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("escaped backslashes before quotes")
        << QByteArray(R"({"s": "\\\"\\", "fullDecode" : {"k": "\"}"}, "t": "\\"})");
    // A 5000-byte key before the target checks that key scanning is not limited to a small buffer.
    QTest::newRow("long key") << QByteArray("{\"" + QByteArray(5000, 'k') + "\": 1, \"fullDecode\": 2}");
    QTest::newRow("blanks around the value")
        << QByteArray("{ \"fullDecode\" \n:\t true \r\n}");
    // Documents the framework refuses for a fault in another member.
    QTest::newRow("bad literal in another member") << QByteArray(R"({"fullDecode": 1, "x": tru})");
    QTest::newRow("bad number in another member") << QByteArray(R"({"x": 01, "fullDecode": 1})");
    QTest::newRow("bad number sign in another member") << QByteArray(R"({"fullDecode": 1, "x": -})");
    QTest::newRow("broken array in another member") << QByteArray(R"({"x": [1,,2], "fullDecode": 1})");
    QTest::newRow("trailing comma in another array") << QByteArray(R"({"fullDecode": 1, "x": [1,]})");
    QTest::newRow("unknown escape in another member") << QByteArray(R"({"x": "\q", "fullDecode": 1})");
    QTest::newRow("short unicode escape in another member")
        << QByteArray(R"({"x": "\u12G4", "fullDecode": 1})");
    QTest::newRow("raw control character in another member")
        << QByteArray("{\"x\": \"a\x01b\", \"fullDecode\": 1}");
    QTest::newRow("raw tab in another member") << QByteArray("{\"x\": \"a\tb\", \"fullDecode\": 1}");
    QTest::newRow("exponent without digits in another member")
        << QByteArray(R"({"fullDecode": 1, "x": 1e})");
    QTest::newRow("fraction without digits in another member")
        << QByteArray(R"({"fullDecode": 1, "x": 1.})");
    QTest::newRow("point then exponent in another member")
        << QByteArray(R"({"fullDecode": 1, "x": 1.e5})");
    QTest::newRow("no integer digit in another member")
        << QByteArray(R"({"fullDecode": 1, "x": -.5})");
    QTest::newRow("sign then exponent in another member")
        << QByteArray(R"({"fullDecode": 1, "x": -e5})");
    QTest::newRow("zero then digits in another member") << QByteArray(R"({"fullDecode": 1, "x": 00})");
    QTest::newRow("plus sign in another member") << QByteArray(R"({"fullDecode": 1, "x": +1})");
    QTest::newRow("valid numbers around it")
        << QByteArray(R"({"a": -0.5e+3, "b": [0, 10, 2E-2], "fullDecode": 1, "c": -0})");
    QTest::newRow("mismatched brackets in another member")
        << QByteArray(R"({"x": [1}, "fullDecode": 1})");
    // The framework's own rules, where plain JSON grammar says otherwise.
    QTest::newRow("byte order mark before the object")
        << QByteArray("\xef\xbb\xbf{\"fullDecode\": 1}");
    QTest::newRow("number with no integer digit in another member")
        << QByteArray(R"({"x": .5, "fullDecode": 1})");
    QTest::newRow("byte order mark opening the key")
        << QByteArray("{\"\xef\xbb\xbf" "fullDecode\": 2}");
    QTest::newRow("escaped key after an escaped byte order mark")
        << QByteArray(R"({"\ufefffullDecode": 1})");
    QTest::newRow("invalid UTF-8 in another member")
        << QByteArray("{\"x\": \"\xc0\xaf\", \"fullDecode\": 1}");
    QTest::newRow("encoded surrogate in another member")
        << QByteArray("{\"fullDecode\": 1, \"x\": \"\xed\xa0\x80\"}");
    QTest::newRow("overflowing number in another member")
        << QByteArray(R"({"fullDecode": 1, "x": 1e400})");
    QTest::newRow("underflowing number in another member")
        << QByteArray(R"({"fullDecode": 1, "x": 1e-400})");
    // These two rows differ by one level of nesting, so readJsonMember must refuse exactly where
    // the full parse does.
    QTest::newRow("nesting past the limit in another member")
        << "{\"fullDecode\": 1, \"x\": " + QByteArray(1024, '[') + QByteArray(1024, ']') + "}";
    QTest::newRow("nesting at the limit in another member")
        << "{\"fullDecode\": 1, \"x\": " + QByteArray(1023, '[') + QByteArray(1023, ']') + "}";
    // A backslash followed by a raw invalid byte, combining an unknown escape with invalid UTF-8.
    QTest::newRow("invalid byte kept by an unknown escape")
        << QByteArray("{\"x\": \"\\\xff\", \"fullDecode\": 1}");
}

void JsonIoTest::readJsonMemberAgreesWithFullParse()
{
    QFETCH(QByteArray, content);
    const QString target = path(QStringLiteral("analysis.json"));
    QVERIFY(test::writeFile(target, content));
    const QJsonDocument full = QJsonDocument::fromJson(content);
    // QJsonObject::value gives Undefined for an absent key, so "missing" and refused documents
    // share the same expected value.
    const QJsonValue expected = full.isObject()
        ? full.object().value(QStringLiteral("fullDecode"))
        : QJsonValue(QJsonValue::Undefined);
    QCOMPARE(readJsonMember(target, QStringLiteral("fullDecode")), expected);
    // Read in small pieces, every escape, quote, key and value is cut somewhere.
    for (const qsizetype chunk : {1, 2, 3, 5, 8}) {
        const QJsonValue member = readJsonMember(target, QStringLiteral("fullDecode"), chunk);
        QVERIFY2(member == expected, qPrintable(QStringLiteral("read by %1").arg(chunk)));
    }
}

void JsonIoTest::textMemberSplicedLikeTheFrameworkWrites_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("utf8");

    // Every byte from 0x00 to 0x1f, then 0x7f.
    QByteArray controls;
    for (char c = 0; c < 0x20; ++c)
        controls += c;
    controls += '\x7f';
    const QString stack = QStringLiteral("stackText");
    // Bytes to escape, and characters, at every offset within eight-byte words.
    QByteArray offsets;
    // Eighteen lines with k leading 'a's shift the quote, backslash, 0x1f and 0x7f through every
    // position in an eight-byte word; k % 9 'b's vary the gap, and every third line adds non-ASCII
    // bytes and a second quote. For k = 4 the line is aaaa, a quote, bbbb, a backslash, 0x1f,
    // 0x7f, then the non-ASCII bytes and a quote because 4 % 3 is not 0 is false, then a newline.
    for (int k = 0; k < 18; ++k) {
        offsets += QByteArray(k, 'a') + "\"" + QByteArray(k % 9, 'b') + "\\\x1f\x7f"
            + (k % 3 == 0 ? "\xc3\xa9\"" : "") + "\n";
    }
    QTest::newRow("plain log") << stack << QByteArray("line 1\nline 2\n\tat frame()\n");
    QTest::newRow("empty") << stack << QByteArray();
    QTest::newRow("controls") << stack << controls;
    QTest::newRow("specials at every offset") << stack << offsets;
    QTest::newRow("quotes and backslashes") << stack << QByteArray("C:\\path \"quoted\" / \\\\");
    QTest::newRow("marker inside the text") << stack << QByteArray("\n    \"stackText\": \"\",\n");
    QTest::newRow("non-ASCII")
        << stack << QByteArray("d\xc3\xa9j\xc3\xa0 \xe4\xb8\xad \xf0\x9f\x98\x80 \xef\xbf\xbf\t\x01");
    // Broken and over-long sequences must come out the same as QString::fromUtf8 decodes them,
    // since that is how the expected document is built.
    QTest::newRow("invalid UTF-8")
        << stack << QByteArray("a\xff b\xc0\xaf c\xed\xa0\x80 d\xe4\xb8 e\x80\"\\ \xf4\x90\x80\x80 z\xe4");
    QTest::newRow("carriage returns inside characters")
        << stack << QByteArray("d\xc3\r\xa9 \r\n\xe4\xb8\r\xad\r\r\xf0\x9f\r\x98\x80\r");
    QTest::newRow("byte-order marks")
        << stack << QByteArray("\xef\xbb\xbfstart \xef\xbb\xbf mid\n\xef\xbb\xbf");
    QTest::newRow("no ASCII at all")
        << stack << QByteArray("\xc3\xa9").repeated(40) + "\xff\xe4\xb8\xf0\x9f\x98\x80";
    // QJsonObject keeps keys sorted, so "aaa" is written before crashId and "zzz" after uptimeMs;
    // the spliced member lands first and last.
    QTest::newRow("first key") << QStringLiteral("aaa") << QByteArray("x\ny");
    QTest::newRow("last key") << QStringLiteral("zzz") << QByteArray("x\ny");
    // The key holds a quote, a backslash, a non-ASCII character and a control character, so the
    // key itself needs escaping.
    QTest::newRow("key to escape") << QStringLiteral("k\"e\\y\u00e9\u0001") << QByteArray("v");
}

void JsonIoTest::textMemberSplicedLikeTheFrameworkWrites()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, utf8);

    // Neighbours on both sides, a nested member of the same name and numbers.
    QJsonObject nested;
    // Each key also appears inside nested, and in an array through topFrames, so splicing must
    // place the text only at the top level.
    nested.insert(key, QString());
    nested.insert(QStringLiteral("n"), 3600000.0);
    QJsonObject object;
    object.insert(QStringLiteral("crashId"), QStringLiteral("20250131_140509_a1"));
    object.insert(QStringLiteral("fullDecode"), nested);
    object.insert(QStringLiteral("schemaVersion"), 1);
    object.insert(QStringLiteral("topFrames"), QJsonArray{QStringLiteral("f"), nested});
    object.insert(QStringLiteral("uptimeMs"), 1234.5);

    // As a text-mode read and a text member would give it.
    QByteArray text = utf8;
    // Every carriage return is dropped, lone ones included, not only those in CR LF pairs; the
    // expected size and tail use this stripped text.
    text.removeIf([](char c) { return c == '\r'; });
    QJsonObject whole = object;
    whole.insert(key, QString::fromUtf8(text));
    // The reference is the framework's own indented output for the object with the text inserted
    // as a string member.
    const QByteArray expected = QJsonDocument(whole).toJson(QJsonDocument::Indented);

    // Small pieces cut the text inside characters, broken sequences, escapes
    // and CR LF pairs.
    for (const qsizetype chunk : {1, 2, 3, 4, 7, 1024 * 1024}) {
        const QString context = QStringLiteral("read by %1").arg(chunk);
        // A fresh reader and output buffer for every chunk size, so each pass starts at the text's
        // beginning with an empty document.
        QBuffer source(&utf8);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray written;
        QBuffer out(&written);
        QVERIFY(out.open(QIODevice::WriteOnly));
        StreamedText streamed;
        // The 5 here matches the text.right(5) check on streamed.end below.
        QVERIFY(writeIndentedJsonWithStreamedText(out, object, key, source, 5, &streamed, chunk));
        QVERIFY2(written == expected, qPrintable(context));
        // The size counts bytes of the stripped text, not characters of the decoded string.
        QCOMPARE(streamed.size, text.size());
        QVERIFY2(streamed.end == text.right(5), qPrintable(context));
    }
}

void JsonIoTest::streamedTextWriteFailureIsReported()
{
    // A device that takes the head of the document and then refuses.
    QByteArray log(4096, 'x');
    QBuffer source(&log);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QFile full(QStringLiteral("/dev/full"));
    // Unbuffered, so every write goes straight to the device and its failure shows at once instead
    // of on a later flush.
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("no /dev/full on this system");
    StreamedText streamed;
    // With a 4096-byte log and 1024-byte reads, the failure must come back as false rather than a
    // partial success.
    QVERIFY(!writeIndentedJsonWithStreamedText(full, QJsonObject{{QStringLiteral("a"), 1}},
                                                QStringLiteral("stackText"), source, 0,
                                                &streamed, 1024));
}

void JsonIoTest::timestampFormat()
{
    // 16:05:09.123 at an offset of 7200 seconds is 14:05:09.123 in UTC, which is the expected
    // text.
    const QDateTime moment(QDate(2025, 1, 31), QTime(16, 5, 9, 123), QTimeZone(7200));
    QCOMPARE(isoTimestampUtc(moment), QStringLiteral("2025-01-31T14:05:09.123Z"));
    // A time with no milliseconds still prints ".000", so the format always has three fraction
    // digits.
    QCOMPARE(isoTimestampUtc(QDateTime(QDate(2025, 1, 31), QTime(14, 5, 9), Qt::UTC)),
             QStringLiteral("2025-01-31T14:05:09.000Z"));
    // An invalid date-time gives an empty string rather than a formatted one.
    QVERIFY(isoTimestampUtc(QDateTime()).isEmpty());
    const QString now = currentIsoTimestampUtc();
    // The current time is checked only for its shape: four-digit year, milliseconds and a trailing
    // Z.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                 .match(now).hasMatch(), qPrintable(now));
}

QL_TEST_GUILESS_MAIN(JsonIoTest)
#include "tst_json_io.moc"
