// The platform SHA-256 against published test vectors, against the system's
// own tools on a large file, and on files that cannot be read.
#include "crashhelper/platform/sha256.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

using ql::platform::sha256OfFileDigest;

namespace {

// One mebibyte, 1024 * 1024 = 1048576 bytes; the size rows below are built from it so they land on
// a multiple of it or a few bytes off one.
constexpr int MiB = 1024 * 1024;

// Lowercase hex of the digest, as QByteArray::toHex gives it, so it compares directly with the
// vectors and with the tools' output; an empty digest becomes an empty string.
QString hexDigest(const QString &path)
{
    return QString::fromLatin1(sha256OfFileDigest(path).toHex());
}

// Pseudo-random bytes from a fixed seed.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    // Uninitialized is enough because every byte is written below: whole 32-bit words first, then
    // the trailing bytes.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    // fillRange writes size / 4 words. For 37 MiB - 3 = 38797309 bytes that is 9699327 words,
    // covering 38797308 bytes, which leaves one byte for the loop.
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    // Fills the 0 to 3 bytes the word fill could not reach. For MiB + 1 = 1048577 bytes, 262144
    // words cover 1048576 bytes, so the loop writes only the last one.
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

} // namespace

class TestSha256 final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test gets a new temporary folder: emplace builds a fresh QTemporaryDir, replacing any
    // earlier one, and cleanup's reset removes it with its files.
    void init() { QVERIFY(m_dir.emplace().isValid()); }
    void cleanup() { m_dir.reset(); }

    void knownVectors_data();
    void knownVectors();
    void largeFileMatchesSystemTools_data();
    void largeFileMatchesSystemTools();
    void unreadableFilesGiveNothing();

private:
    // An optional, so the folder can be created and destroyed around each test rather than living
    // as long as the object.
    std::optional<QTemporaryDir> m_dir;
};

void TestSha256::knownVectors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QByteArray()
                           << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray("abc")
                         << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("two blocks")
        << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
        << QStringLiteral("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Spans the 1 MiB read chunk: the chunks must be joined without loss.
    QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                 << QStringLiteral("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TestSha256::knownVectors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    // Every row writes the same name, so each row hashes only its own content.
    const QString path = m_dir->filePath(QStringLiteral("vector.bin"));
    QVERIFY(ql::test::writeFile(path, content));
    QCOMPARE(hexDigest(path), expected);
}

void TestSha256::largeFileMatchesSystemTools_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<qsizetype>("size");
    // Sizes on and around chunk boundaries, and one large file.
    QTest::newRow("sha256sum, 1 MiB") << QStringLiteral("sha256sum") << QStringList() << qsizetype(MiB);
    QTest::newRow("sha256sum, 1 MiB + 1") << QStringLiteral("sha256sum") << QStringList()
                                          << qsizetype(MiB + 1);
    QTest::newRow("sha256sum, 37 MiB - 3") << QStringLiteral("sha256sum") << QStringList()
                                           << qsizetype(37 * MiB - 3);
    QTest::newRow("openssl dgst, 37 MiB - 3")
        << QStringLiteral("openssl") << QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                                     QStringLiteral("-r")}
        << qsizetype(37 * MiB - 3);
}

void TestSha256::largeFileMatchesSystemTools()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(qsizetype, size);
    // Looks the program up on PATH; when it is not found the row is skipped rather than failed.
    const QString tool = QStandardPaths::findExecutable(program);
    if (tool.isEmpty())
        QSKIP("the tool is not installed here (scripts/setup.sh installs it)");

    const QString path = m_dir->filePath(QStringLiteral("large.bin"));
    // The seed depends on the size, so rows of different sizes hash different content, while the
    // two 37 MiB - 3 rows hash the same bytes with two different tools.
    QVERIFY(ql::test::writeFile(path, randomBytes(size, 20250131u + quint32(size))));
    QProcess process;
    // The file is appended to the fetched arguments, so openssl runs as dgst -sha256 -r with the
    // file and sha256sum gets the file alone.
    process.start(tool, arguments << path);
    // Waits up to 60000 ms, so a hung tool fails the row instead of blocking the run.
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    // Both tools print "<hex digest> <name>" in this form.
    const QString expected = QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    // A 32-byte digest is 64 hex characters, so output in any other form fails here before it is
    // compared with the digest.
    QCOMPARE(expected.size(), 64);
    QCOMPARE(hexDigest(path), expected);
}

void TestSha256::unreadableFilesGiveNothing()
{
    // A missing file and a folder both give an empty digest, which is how failure shows, since the
    // function has no separate error result.
    QCOMPARE(sha256OfFileDigest(m_dir->filePath(QStringLiteral("missing.zip"))), QByteArray());
    QCOMPARE(sha256OfFileDigest(m_dir->path()), QByteArray());
    // Opens, then fails on the first read (nothing is mapped at address 0).
    const QString failingRead = QStringLiteral("/proc/self/mem");
    // Checked only where the file exists, because /proc is not found on every system.
    if (QFileInfo::exists(failingRead))
        QCOMPARE(sha256OfFileDigest(failingRead), QByteArray());
}

QL_TEST_GUILESS_MAIN(TestSha256)
#include "tst_sha256.moc"
