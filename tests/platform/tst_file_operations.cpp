// Removal, copy and replacement of files in folders that other programs can
// change or hold open; run on Linux and, for the Windows forms, under Wine.
#include "crashhelper/platform/console_text.h"
#include "crashhelper/platform/file_copy.h"
#include "crashhelper/platform/file_removal.h"
#include "shared/appdata/file_safety.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <thread>

using namespace ql;
using ql::platform::FileCopyStatus;

class TestFileOperations final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_dir.emplace().isValid()); }
    void cleanup() { m_dir.reset(); }

    void removalNeverEntersLinks_data();
    void removalNeverEntersLinks();
    void removalNeverEntersPreparedLink();
    void removalClearsReadOnlyEntries();
    void removalReportsWhatStays();
    void removalOfNothingSucceeds();
    void removalWaitsForBriefHolder();

    void copyRefusesLinkedSource();
    void copyOfLockedSourceIsReadFailure();
    void copyPastLongPathLimit();
    void copyToLongestFileName();
    void copyIntoMissingFolderIsWriteFailure();
    void copyHasPlainAttributes();
    void cancelledCopyLeavesTargetAlone();
    void cancelDuringCopyStopsIt();

    void replaceWaitsForBriefReader();
    void atomicSaveWaitsForBriefReader_data();
    void atomicSaveWaitsForBriefReader();

    void plainFileUnderDriveRoot();

    void childMessagesDecoded();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    std::optional<QTemporaryDir> m_dir;
};

void TestFileOperations::removalNeverEntersLinks_data()
{
    QTest::addColumn<bool>("junction");
    QTest::addColumn<QString>("linkAt");
    QTest::newRow("link inside the tree") << false << QStringLiteral("tree/sub/link");
    QTest::newRow("link as the tree") << false << QStringLiteral("tree");
    QTest::newRow("junction inside the tree") << true << QStringLiteral("tree/sub/link");
}

// A link met in the tree is removed itself; what it points to stays whole.
void TestFileOperations::removalNeverEntersLinks()
{
    QFETCH(bool, junction);
    QFETCH(QString, linkAt);
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(test::writeFile(outside + QStringLiteral("/sentinel.txt"), "keep"));
    QVERIFY(test::writeFile(path(QStringLiteral("tree/sub/file.txt")), "x"));
    if (linkAt == QLatin1StringView("tree"))
        QVERIFY(QDir(path(QStringLiteral("tree"))).removeRecursively());
    const bool made = junction ? test::makeJunction(path(linkAt), outside)
                               : test::makeFolderLink(path(linkAt), outside);
    if (!made)
        QSKIP(junction ? "no junction can be made here" : "no folder link can be made here");
    QVERIFY(QFileInfo::exists(path(linkAt) + QStringLiteral("/sentinel.txt")));

    QString error;
    QVERIFY2(platform::removeTreeNoFollow(path(QStringLiteral("tree")), &error), qPrintable(error));
    QVERIFY(!QFileInfo(path(QStringLiteral("tree"))).exists());
    QVERIFY(!QFileInfo(path(QStringLiteral("tree"))).isSymLink());
    QCOMPARE(test::readFile(outside + QStringLiteral("/sentinel.txt")), QByteArray("keep"));
}

// Wine makes no links itself but shows a Unix symbolic link to a folder as a
// folder reparse point (one it cannot remove either): the Windows run
// prepares such a tree, with a sentinel file behind the link, and names it in
// WINE_PREPARED_LINK_TREE (tests/windows/run.sh).
void TestFileOperations::removalNeverEntersPreparedLink()
{
    const QString prepared = qEnvironmentVariable("WINE_PREPARED_LINK_TREE");
    if (prepared.isEmpty())
        QSKIP("only the Windows run under Wine prepares this tree; the rows above show it elsewhere");
    const QString tree = prepared + QStringLiteral("/tree");
    const QString sentinel = prepared + QStringLiteral("/outside/sentinel.txt");
    QVERIFY(QFileInfo::exists(tree + QStringLiteral("/sub/link/sentinel.txt")));
    QString error;
    if (!platform::removeTreeNoFollow(tree, &error))
        QCOMPARE(error, QStringLiteral("Impossible de supprimer %1.")
                                .arg(QDir::toNativeSeparators(tree + QStringLiteral("/sub/link"))));
    QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/sub/file.txt")));
    QCOMPARE(test::readFile(sentinel), QByteArray("keep\n"));
}

void TestFileOperations::removalClearsReadOnlyEntries()
{
    const QString file = path(QStringLiteral("tree/sub/readonly.txt"));
    QVERIFY(test::writeFile(file, "x"));
    QVERIFY(test::makeReadOnlyHidden(file));
    QString error;
    QVERIFY2(platform::removeTreeNoFollow(path(QStringLiteral("tree")), &error), qPrintable(error));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("tree"))));
}

// A locked sub-folder stays; the rest goes and the message names the first
// entry that could not be removed.
void TestFileOperations::removalReportsWhatStays()
{
    QVERIFY(test::writeFile(path(QStringLiteral("tree/a.txt")), "x"));
    QVERIFY(test::writeFile(path(QStringLiteral("tree/locked/kept.txt")), "x"));
    QString error = QStringLiteral("unchanged");
    {
        // The lock keeps the folder's entries on POSIX systems; Wine enforces
        // no access lists, but a file held without sharing stays there too.
        test::HeldFile held(path(QStringLiteral("tree/locked/kept.txt")), true, -1);
        test::WriteLock lock(path(QStringLiteral("tree/locked")));
        QVERIFY(lock.isLocked());
        QVERIFY(!platform::removeTreeNoFollow(path(QStringLiteral("tree")), &error));
    }
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("tree/a.txt"))));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("tree/locked/kept.txt"))));
    QVERIFY2(error.startsWith(QStringLiteral("Impossible de supprimer ")), qPrintable(error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(path(QStringLiteral("tree/locked")))),
             qPrintable(error));
}

void TestFileOperations::removalOfNothingSucceeds()
{
    QString error = QStringLiteral("unchanged");
    QVERIFY(platform::removeTreeNoFollow(path(QStringLiteral("missing")), &error));
    QVERIFY(platform::removeTreeNoFollow(QString(), &error));
    QCOMPARE(error, QStringLiteral("unchanged"));
}

// An antivirus or the indexer holding a file for a moment does not make the
// removal fail.
void TestFileOperations::removalWaitsForBriefHolder()
{
    const QString file = path(QStringLiteral("tree/held.dmp"));
    QVERIFY(test::writeFile(file, "x"));
    test::HeldFile held(file, true, 300);
    if (!held.isHeld())
        QSKIP(qPrintable(test::sharingModesMissingReason()));
    QString error;
    QVERIFY2(platform::removeTreeNoFollow(path(QStringLiteral("tree")), &error), qPrintable(error));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("tree"))));
}

void TestFileOperations::copyRefusesLinkedSource()
{
    QVERIFY(test::writeFile(path(QStringLiteral("outside/secret.txt")), "secret"));
    if (!test::makeFolderLink(path(QStringLiteral("linked")), path(QStringLiteral("outside"))))
        QSKIP("no folder link can be made here");
    QCOMPARE(platform::copyPlainFile(path(QStringLiteral("linked")), path(QStringLiteral("copy")),
                                     nullptr),
             FileCopyStatus::SourceMissing);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("copy"))));
}

// A dump the crash handler still writes (shared with nobody) is a read
// failure, never left out of a bundle as if it did not exist.
void TestFileOperations::copyOfLockedSourceIsReadFailure()
{
    const QString source = path(QStringLiteral("crash.dmp"));
    QVERIFY(test::writeFile(source, "dump"));
    test::HeldFile held(source, true, -1);
    if (!held.isHeld())
        QSKIP(qPrintable(test::sharingModesMissingReason()));
    QCOMPARE(platform::copyPlainFile(source, path(QStringLiteral("copy.dmp")), nullptr),
             FileCopyStatus::ReadFailed);
    QFile file;
    QVERIFY(!platform::openPlainFile(&file, source));
    QCOMPARE(QDir(path(QString())).entryList(QDir::Files | QDir::Hidden), {QStringLiteral("crash.dmp")});
}

void TestFileOperations::copyPastLongPathLimit()
{
    QString folder = path(QStringLiteral("long"));
    while (folder.size() < 300)
        folder += QLatin1Char('/') + QString(40, QLatin1Char('d'));
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + QStringLiteral("/crash.log");
    QVERIFY(test::writeFile(source, "log"));
    const QString target = folder + QStringLiteral("/bundle/raw/crash.log");
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QCOMPARE(platform::copyPlainFile(source, target, nullptr), FileCopyStatus::Copied);
    QCOMPARE(test::readFile(target), QByteArray("log"));
    QFile file;
    QVERIFY(platform::openPlainFile(&file, target));
    QCOMPARE(file.readAll(), QByteArray("log"));
    file.close();
    QVERIFY(platform::removeTreeNoFollow(path(QStringLiteral("long"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("long"))));
}

// The temporary beside the target must fit where the target's name fits.
void TestFileOperations::copyToLongestFileName()
{
    const QString source = path(QStringLiteral("source.txt"));
    QVERIFY(test::writeFile(source, "content"));
    const QString target = path(QString(250, QLatin1Char('n')));
    QCOMPARE(platform::copyPlainFile(source, target, nullptr), FileCopyStatus::Copied);
    QCOMPARE(test::readFile(target), QByteArray("content"));
    QCOMPARE(QDir(path(QString())).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestFileOperations::copyIntoMissingFolderIsWriteFailure()
{
    const QString source = path(QStringLiteral("source.txt"));
    QVERIFY(test::writeFile(source, "content"));
    QCOMPARE(platform::copyPlainFile(source, path(QStringLiteral("no/such/folder/copy.txt")),
                                     nullptr),
             FileCopyStatus::WriteFailed);
}

// Hidden copies are left out by the archiver; read-only ones block the next
// reset of the bundle.
void TestFileOperations::copyHasPlainAttributes()
{
    const QString source = path(QStringLiteral("settings.ini"));
    QVERIFY(test::writeFile(source, "x"));
    QVERIFY(test::makeReadOnlyHidden(source));
    const QString target = path(QStringLiteral("copy.ini"));
    QCOMPARE(platform::copyPlainFile(source, target, nullptr), FileCopyStatus::Copied);
    if (test::sharingModesMissingReason().isEmpty())
        QVERIFY(!test::isReadOnlyOrHidden(target));
    else
        QVERIFY(test::isReadOnlyOrHidden(target)); // cp keeps permission bits
    QVERIFY(platform::removeTreeNoFollow(target));
}

void TestFileOperations::cancelledCopyLeavesTargetAlone()
{
    const QString source = path(QStringLiteral("source.bin"));
    QVERIFY(test::writeFile(source, QByteArray(4 * 1024 * 1024, 's')));
    const QString target = path(QStringLiteral("target.bin"));
    QVERIFY(test::writeFile(target, "old"));
    const std::atomic_bool cancel{true};
    QCOMPARE(platform::copyPlainFile(source, target, &cancel), FileCopyStatus::Cancelled);
    QCOMPARE(test::readFile(target), QByteArray("old"));
    QCOMPARE(QDir(path(QString())).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A cancellation set while the data moves stops the copy where it is, not
// once the whole file is written: a watcher sets it as soon as the temporary
// holds data and keeps noting the largest size it sees until the copy ends.
void TestFileOperations::cancelDuringCopyStopsIt()
{
    constexpr qint64 kSourceSize = 192 * 1024 * 1024;
    constexpr qint64 kMargin = 32 * 1024 * 1024;
    const QString source = path(QStringLiteral("source/crash.dmp"));
    QVERIFY(test::writeFile(source, QByteArray(kSourceSize, 'd')));
    QVERIFY(QDir().mkpath(path(QStringLiteral("target"))));
    const QString target = path(QStringLiteral("target/crash.dmp"));

    std::atomic_bool cancel{false};
    std::atomic_bool copyEnded{false};
    qint64 sizeAtCancel = -1;
    qint64 largestSeen = 0;
    std::thread watcher([&] {
        const QDir folder(path(QStringLiteral("target")));
        while (!copyEnded.load()) {
            const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden);
            for (const QFileInfo &entry : entries) {
                const qint64 size = QFileInfo(entry.absoluteFilePath()).size();
                largestSeen = std::max(largestSeen, size);
                if (size > 0 && !cancel.load()) {
                    sizeAtCancel = size;
                    cancel.store(true);
                }
            }
        }
    });
    const FileCopyStatus status = platform::copyPlainFile(source, target, &cancel);
    copyEnded.store(true);
    watcher.join();

    QVERIFY2(sizeAtCancel > 0, "the copy ended before any data was seen");
    QCOMPARE(status, FileCopyStatus::Cancelled);
    QVERIFY2(largestSeen - sizeAtCancel <= kMargin,
             qPrintable(QStringLiteral("%1 bytes written after the cancellation at %2")
                                .arg(largestSeen - sizeAtCancel)
                                .arg(sizeAtCancel)));
    QVERIFY(QDir(path(QStringLiteral("target"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TestFileOperations::replaceWaitsForBriefReader()
{
    const QString from = path(QStringLiteral("new.json"));
    const QString to = path(QStringLiteral("state.json"));
    QVERIFY(test::writeFile(from, "new"));
    QVERIFY(test::writeFile(to, "old"));
    test::HeldFile held(to, false, 300);
    if (!held.isHeld())
        QSKIP(qPrintable(test::sharingModesMissingReason()));
    QVERIFY(platform::replaceFile(from, to));
    QCOMPARE(test::readFile(to), QByteArray("new"));
}

// Every form of the save: the analysis document (streamed, unsynced, inside
// its crash folder) is the one a program following it would hold.
void TestFileOperations::atomicSaveWaitsForBriefReader_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<bool>("synced");
    QTest::addColumn<bool>("inside");
    QTest::newRow("bytes") << false << true << false;
    QTest::newRow("bytes inside a folder") << false << true << true;
    QTest::newRow("streamed") << true << true << false;
    QTest::newRow("streamed unsynced inside a folder") << true << false << true;
}

void TestFileOperations::atomicSaveWaitsForBriefReader()
{
    QFETCH(bool, streamed);
    QFETCH(bool, synced);
    QFETCH(bool, inside);
    const QString file = path(QStringLiteral("crash/analysis/analysis.json"));
    QVERIFY(test::writeFile(file, "old"));
    // Opened as a plain QFile reader opens it: without delete sharing.
    test::HeldFile held(file, false, 300);
    if (!held.isHeld())
        QSKIP(qPrintable(test::sharingModesMissingReason()));
    const QByteArray bytes("new");
    const AtomicContentWriter produce = [&bytes](QIODevice &out) {
        return out.write(bytes) == bytes.size();
    };
    const AtomicSaveSync sync = synced ? AtomicSaveSync::Durable : AtomicSaveSync::Unsynced;
    const QString folder = path(QStringLiteral("crash"));
    QString error;
    bool saved = false;
    if (streamed && inside)
        saved = writeFileAtomicallyInside(folder, file, produce, &error, sync);
    else if (streamed)
        saved = writeFileAtomically(file, produce, &error, sync);
    else if (inside)
        saved = writeFileAtomicallyInside(folder, file, bytes, &error);
    else
        saved = writeFileAtomically(file, bytes, &error);
    QVERIFY2(saved, qPrintable(error));
    QCOMPARE(test::readFile(file), bytes);
    QCOMPARE(QDir(path(QStringLiteral("crash/analysis"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("analysis.json")});
}

// A crash root at a drive root ("D:/", "/") still finds its files.
void TestFileOperations::plainFileUnderDriveRoot()
{
    const QString file = path(QStringLiteral("raw/crash.log"));
    QVERIFY(test::writeFile(file, "x"));
    const QString canonical = QFileInfo(file).canonicalFilePath();
    const QString root = canonical.left(canonical.indexOf(QLatin1Char('/')) + 1);
    QCOMPARE(root, QDir::rootPath());
    QVERIFY(isPlainFileUnder(root, canonical));
    QVERIFY(!isPlainFileUnder(root, root));
    QVERIFY(!isPlainFileUnder(QString(), canonical));
}

// French accents in what PowerShell and the debugger write.
void TestFileOperations::childMessagesDecoded()
{
    const QString text = QStringLiteral("Acc\u00e8s refus\u00e9 \u00e0 l'archive");
    QCOMPARE(platform::decodeArchiverMessages(test::archiverEncoded(text)), text);
    QCOMPARE(platform::decodeDebuggerOutput(test::debuggerEncoded(text)), text);
}

QL_TEST_GUILESS_MAIN(TestFileOperations)
#include "tst_file_operations.moc"
