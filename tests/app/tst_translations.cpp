// Qt's own dialogs speak French: the standard buttons and the folder chooser
// that "Exporter" opens, whatever the system's language.
#include "crashhelper/app/desktop_folders.h"
#include "crashhelper/app/translations.h"
#include "tests/support/test_environment.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTimer>

using namespace ql;

class TestTranslations final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void programFolderComesFirst();
    void standardButtonsAreFrench_data();
    void standardButtonsAreFrench();
    void folderChooserIsFrench();
};

void TestTranslations::initTestCase()
{
    // Whatever language the machine has, the helper's dialogs are French.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Fails when no French Qt catalogue is found; the message lists the folders searched.
    QVERIFY2(installQtFrenchTranslations(*QCoreApplication::instance()),
             qPrintable(QStringLiteral("no qtbase_fr in %1").arg(qtTranslationFolders().join(u' '))));
}

void TestTranslations::programFolderComesFirst()
{
    // Search order: the "translations" folder beside the program first, then Qt's installed
    // translations path.
    const QStringList folders = qtTranslationFolders();
    QCOMPARE(folders.size(), 2);
    QCOMPARE(folders.at(0), QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
    QCOMPARE(folders.at(1), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

void TestTranslations::standardButtonsAreFrench_data()
{
    // The button is stored as an int and cast back, so the enum passes through the data table.
    QTest::addColumn<int>("standardButton");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << QStringLiteral("Annuler");
    QTest::newRow("Open") << int(QDialogButtonBox::Open) << QStringLiteral("Ouvrir");
    QTest::newRow("Close") << int(QDialogButtonBox::Close) << QStringLiteral("Fermer");
}

void TestTranslations::standardButtonsAreFrench()
{
    QFETCH(int, standardButton);
    QFETCH(QString, expected);
    // A box holding only the tested button, so button() returns that one.
    QDialogButtonBox box{QDialogButtonBox::StandardButtons(standardButton)};
    QCOMPARE(box.button(QDialogButtonBox::StandardButton(standardButton))->text(), expected);
}

void TestTranslations::folderChooserIsFrench()
{
    // The real chooser (no override), read from inside its own loop, then cancelled.
    QStringList buttonTexts;
    QStringList labelTexts;
    // chooseFolder blocks inside the dialog's own loop, so this timer reads the open dialog 200 ms
    // later. A failing QVERIFY here returns only from the lambda.
    QTimer::singleShot(200, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
        for (const QPushButton *button : buttons)
            buttonTexts << button->text();
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        for (const QLabel *label : labels)
            labelTexts << label->text();
        // Rejecting ends the dialog's loop so chooseFolder returns.
        dialog->reject();
    });
    const QString chosen = chooseFolder(nullptr, QStringLiteral("Exporter le rapport de crash"),
                                        QDir::homePath());
    // A cancelled chooser gives an empty string.
    QCOMPARE(chosen, QString());
    // "&Choisir" keeps its mnemonic ampersand, and no English "Cancel" may remain.
    QVERIFY2(buttonTexts.contains(QStringLiteral("&Choisir")), qPrintable(buttonTexts.join(u'|')));
    QVERIFY2(buttonTexts.contains(QStringLiteral("Annuler")), qPrintable(buttonTexts.join(u'|')));
    QVERIFY2(!buttonTexts.contains(QStringLiteral("Cancel")), qPrintable(buttonTexts.join(u'|')));
    // The French label uses a space before the colon.
    QVERIFY2(labelTexts.contains(QStringLiteral("Dossier :")), qPrintable(labelTexts.join(u'|')));
}

QL_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
