// What a French voice reads for the visible texts: accents back, the
// interface's English words in French, capitals read as words, and nothing
// changed where the text is data (paths, times, identifiers).
#include "crashhelper/app/accessibility.h"
#include "tests/support/test_environment.h"

#include <QTest>

using namespace ql;

class TestAccessibility final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void spokenFrench_data();
    void spokenFrench();
};

void TestAccessibility::spokenFrench_data()
{
    QTest::addColumn<QString>("visible");
    QTest::addColumn<QString>("spoken");
    // Builds each row from UTF-8 literals so the accented spoken texts arrive intact.
    const auto row = [](const char *name, const char *visible, const char *spoken) {
        QTest::newRow(name) << QString::fromUtf8(visible) << QString::fromUtf8(spoken);
    };
    row("accents", "L'archive a ete creee. Le rapport local a ete supprime.",
        "L'archive a été créée. Le rapport local a été supprimé.");
    // "best-effort" is dropped from the spoken text rather than translated, while the capital D
    // keeps its place with its accent added.
    row("capital kept", "Decodage complet best-effort", "Décodage complet");
    // The line break becomes a space, the colon gains a space before it, and the status word is
    // read in French.
    row("status word", "Decodage complet: unavailable\ncdb.exe est introuvable.",
        "Décodage complet : indisponible cdb.exe est introuvable.");
    row("English phrase", "Relancer safe mode", "Relancer mode sans échec");
    row("title", "Quorlane a crash. Crash ID: 20250131_140509_a1",
        "Quorlane a planté. Identifiant du crash : 20250131_140509_a1");
    // A word in capitals is read in lower case, yet JSON in the next row stays as written, so
    // acronyms are told apart from capitalised words.
    row("capitals read as words", "TERMINE", "terminé");
    row("acronyms stay", "Champs envoyes (JSON)", "Champs envoyés (JSON)");
    row("path and time untouched", "Archive: C:\\Users\\ete\\a.zip a 10:15",
        "Archive : C:\\Users\\ete\\a.zip a 10:15");
    row("path in capitals untouched", "Dossier de destination: /tmp/Quorlane-UNWKXU/exports",
        "Dossier de destination : /tmp/Quorlane-UNWKXU/exports");
    row("interface words in a path untouched",
        "Detail: C:\\running\\TERMINE\\Crash ID\\x.zip est annule.",
        "Détail : C:\\running\\TERMINE\\Crash ID\\x.zip est annulé.");
    // Tokens with a dot, such as a file or host name, keep every letter; only the standalone word
    // at the end gains its accents.
    row("file and host names untouched", "ERREUR crash.LOG ete.quorlane.example ete",
        "erreur crash.LOG ete.quorlane.example été");
    row("identifier in capitals", "Crash ID: 20250131_ABCDEF", "Identifiant du crash : 20250131_ABCDEF");
    row("unknown words untouched", "Exporter le rapport", "Exporter le rapport");
    row("empty", "", "");
}

void TestAccessibility::spokenFrench()
{
    QFETCH(QString, visible);
    QFETCH(QString, spoken);
    QCOMPARE(ql::spokenFrench(visible), spoken);
}

QL_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
