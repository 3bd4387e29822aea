/*
 * Checks that the upload counts as configured only when the stored crash-reporter app secret holds
 * non-white-space text, and that the secret comes back trimmed. Each data row either leaves the
 * setting absent or writes it to QSettings, then both queries run. Cleanup removes the key after
 * every row, so a secret written by one row does not leak into the next.
 */
#include "crashhelper/upload/upload_config.h"
#include "tests/support/test_environment.h"

#include <QSettings>

using namespace ql;

class TestUploadConfig final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each data row. Without it, a secret stored by an earlier row would still be
    // present when the "absent" row runs.
    void cleanup() { QSettings().remove(QStringLiteral("crashReporter/appSecret")); }
    void configuredOnlyWithANonBlankSecret_data();
    void configuredOnlyWithANonBlankSecret();
};

void TestUploadConfig::configuredOnlyWithANonBlankSecret_data()
{
    QTest::addColumn<QVariant>("secret"); // invalid: the setting is absent
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("stored");

    QTest::newRow("absent") << QVariant() << false << QString();
    QTest::newRow("empty") << QVariant(QString()) << false << QString();
    QTest::newRow("blanks only") << QVariant(QStringLiteral(" \t ")) << false << QString();
    QTest::newRow("secret") << QVariant(QStringLiteral("c2VjcmV0")) << true
                            << QStringLiteral("c2VjcmV0");
    QTest::newRow("secret with blanks") << QVariant(QStringLiteral("  c2VjcmV0 \n")) << true
                                        << QStringLiteral("c2VjcmV0");
}

void TestUploadConfig::configuredOnlyWithANonBlankSecret()
{
    QFETCH(QVariant, secret);
    QFETCH(bool, configured);
    QFETCH(QString, stored);
    // An invalid QVariant marks the absent row. Nothing is written, so the key stays missing
    // instead of holding an empty value.
    if (secret.isValid())
        QSettings().setValue(QStringLiteral("crashReporter/appSecret"), secret);
    QCOMPARE(isUploadConfigured(), configured);
    QCOMPARE(crashServiceAppSecret(), stored);
}

QL_TEST_GUILESS_MAIN(TestUploadConfig)
#include "tst_upload_config.moc"
