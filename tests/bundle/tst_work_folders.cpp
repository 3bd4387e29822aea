#include "crashhelper/bundle/work_folders.h"
#include "tests/bundle/bundle_test_support.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>

using namespace ql;

namespace {

// The id of a process that has ended.
qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral(QL_BUNDLE_COPY_TOOL), {});
    if (!process.waitForStarted(10000))
        return -1;
    const qint64 id = process.processId();
    return process.waitForFinished(10000) && id > 0 ? id : -1;
}

bool makeOld(const QString &path)
{
    return test::setModificationTime(path, QDateTime::currentDateTimeUtc().addSecs(-3600));
}

// Whether a child process sees the SystemRoot set here: Windows hands it on,
// Wine gives every new process its own, so a grandchild would start Wine's
// PowerShell instead of the stand-in. No SystemRoot at all: nothing to hand on.
bool childrenKeepSystemRoot()
{
    const QString wanted = qEnvironmentVariable("SystemRoot");
    if (wanted.isEmpty())
        return true;
    QProcess shell;
    shell.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("echo %SystemRoot%")});
    if (!shell.waitForFinished(10000))
        return false;
    return QString::fromLocal8Bit(shell.readAllStandardOutput()).trimmed() == wanted;
}

} // namespace

// The helper's temporary folders: what a killed helper leaves, and what a
// later start removes of it. The temporary folder is one of the test's own.
class TestWorkFolders final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void killedHelperTakesItsArchiverAlong();
    void laterStartRemovesOnlyStaleOwnFolders();

private:
    QString temporary() const { return m_dir->filePath(QStringLiteral("tmp")); }
    QString chosen() const { return m_dir->filePath(QStringLiteral("chosen")); }

    std::optional<QTemporaryDir> m_dir;
    QByteArray m_savedPath;
    // The temporary folder's variables: TMPDIR here, TMP and TEMP on Windows.
    std::map<QByteArray, QByteArray> m_savedTemporary;
};

void TestWorkFolders::init()
{
    QVERIFY(m_dir.emplace().isValid());
    m_savedPath = qgetenv("PATH");
    QVERIFY(QDir().mkpath(temporary()));
    QVERIFY(QDir().mkpath(chosen()));
    for (const char *name : {"TMPDIR", "TMP", "TEMP"}) {
        m_savedTemporary[name] = qgetenv(name);
        qputenv(name, QFile::encodeName(QDir::toNativeSeparators(temporary())));
    }
    QCOMPARE(QDir::fromNativeSeparators(QDir::tempPath()), temporary());
}

void TestWorkFolders::cleanup()
{
    qputenv("PATH", m_savedPath);
    for (const auto &[name, value] : m_savedTemporary)
        qputenv(name, value);
    for (const char *name : {"QL_TEST_TOOL_MODE", "QL_TEST_TOOL_PARTIAL", "QL_TEST_TOOL_OUTPUT",
                             "QL_TEST_TOOL_SLEEP_MS"})
        qunsetenv(name);
    m_dir.reset();
}

// The helper (here the tool that compresses as it does) is killed with
// SIGKILL while its archiver runs: the archiver goes with it instead of
// writing on into the user's folder, and the next start removes the
// staging folder the killed one left there.
void TestWorkFolders::killedHelperTakesItsArchiverAlong()
{
    if (!test::installFakeArchiver(m_dir->filePath(QStringLiteral("bin")), "partial"))
        QSKIP("the stand-in archiver cannot be installed here");
    if (!childrenKeepSystemRoot())
        QSKIP("Wine resets SystemRoot in each new process: the helper would not find the stand-in PowerShell");
    const QString marker = m_dir->filePath(QStringLiteral("archiver-lived-on"));
    const int sleepMs = 2000;
    qputenv("QL_TEST_TOOL_PARTIAL", QFile::encodeName(chosen() + QStringLiteral("/c1.zip")));
    qputenv("QL_TEST_TOOL_OUTPUT", QFile::encodeName(marker));
    qputenv("QL_TEST_TOOL_SLEEP_MS", QByteArray::number(sleepMs));
    QVERIFY(test::writeFile(m_dir->filePath(QStringLiteral("bundle/a.txt")), "a"));
    QVERIFY(test::writeFile(chosen() + QStringLiteral("/c1.zip"), "earlier archive"));

    QProcess helper;
    helper.start(QStringLiteral(QL_BUNDLE_COPY_TOOL),
                 {QStringLiteral("0"), QStringLiteral("compress"),
                  m_dir->filePath(QStringLiteral("bundle")), chosen() + QStringLiteral("/c1.zip")});
    QVERIFY(helper.waitForStarted(10000));
    const auto staged = [this] {
        const QStringList folders = QDir(chosen()).entryList(
                {QStringLiteral(".ql-archive-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        return folders.size() == 1
            && QFileInfo::exists(chosen() + QLatin1Char('/') + folders.first()
                                 + QStringLiteral("/c1.zip"));
    };
    QVERIFY(test::waitUntil(staged, 20000));

    helper.kill(); // SIGKILL of the helper alone: nothing of it can clean up
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);

    // An archiver that outlived the helper would leave its marker by now.
    QTest::qWait(sleepMs + 1500);
    QVERIFY2(!QFileInfo::exists(marker), "the archiver outlived the helper");
    QCOMPARE(test::readFile(chosen() + QStringLiteral("/c1.zip")), QByteArray("earlier archive"));

    // A later start removes what the killed one left, old enough or not:
    // its owner no longer runs.
    QVERIFY(staged());
    QTest::qWait(20); // strictly older than the moment of the clean-up
    removeStaleWorkFolders(0);
    QCOMPARE(test::entriesOf(chosen()), QStringList{QStringLiteral("c1.zip")});
    QCOMPARE(test::entriesOf(temporary()), QStringList());
}

void TestWorkFolders::laterStartRemovesOnlyStaleOwnFolders()
{
    const qint64 ended = endedProcessId();
    QVERIFY(ended > 0);
    const QString dead = QString::number(ended);
    const QString alive = QString::number(QCoreApplication::applicationPid());

    const auto folder = [this](const QString &name, bool old) {
        const QString path = temporary() + QLatin1Char('/') + name;
        QVERIFY(test::writeFile(path + QStringLiteral("/payload.json"), "raw crash data"));
        if (old)
            QVERIFY(makeOld(path));
    };
    // Left by a killed helper, long enough ago.
    folder(QStringLiteral("ql-crash-upload-") + dead + QStringLiteral("-aB3dE9"), true);
    folder(QStringLiteral("quorlane-upload-preview-") + dead + QStringLiteral("-Zx81Qk"), true);
    // Kept: changed within the last minutes, owner still running, not the
    // helper's naming, or a user's own file of a similar name.
    const QStringList kept{
            QStringLiteral("ql-crash-upload-") + dead + QStringLiteral("-fresh1"),
            QStringLiteral("ql-crash-upload-") + alive + QStringLiteral("-inuse1"),
            QStringLiteral("ql-crash-upload-Ab12Cd"),
            QStringLiteral("quorlane-upload-preview-notes"),
            QStringLiteral("ql-crash-upload-") + dead + QStringLiteral("-aB3dE9x")};
    for (const QString &name : kept)
        folder(name, !name.endsWith(QLatin1String("-fresh1")));

    // A staging folder in a folder the user chose, found through its note;
    // a note naming a folder that is not a staging folder removes nothing.
    const QString staging = chosen() + QStringLiteral("/.ql-archive-") + dead + QStringLiteral("-q1W2e3");
    QVERIFY(test::writeFile(staging + QStringLiteral("/c1.zip"), "half an archive"));
    QVERIFY(test::writeFile(chosen() + QStringLiteral("/photos/p.jpg"), "the user's"));
    const QString note = temporary() + QStringLiteral("/ql-crash-archive-") + dead + QStringLiteral("-n0t3aa");
    const QString forged = temporary() + QStringLiteral("/ql-crash-archive-") + dead + QStringLiteral("-n0t3bb");
    QVERIFY(test::writeFile(note, staging.toUtf8()));
    QVERIFY(test::writeFile(forged, (chosen() + QStringLiteral("/photos")).toUtf8()));
    QVERIFY(makeOld(note));
    QVERIFY(makeOld(forged));

    removeStaleWorkFolders();

    QStringList expected = kept;
    expected.sort();
    QCOMPARE(test::entriesOf(temporary()), expected);
    QCOMPARE(test::entriesOf(chosen()), QStringList{QStringLiteral("photos")});
    QCOMPARE(test::readFile(chosen() + QStringLiteral("/photos/p.jpg")), QByteArray("the user's"));
}

QL_TEST_GUILESS_MAIN(TestWorkFolders)
#include "tst_work_folders.moc"
