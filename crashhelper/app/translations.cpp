/*
 * Looks for Qt's French catalogue in an ordered list of folders and installs the first one that
 * loads on the application.
 */
#include "crashhelper/app/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace ql {

QStringList qtTranslationFolders()
{
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool installQtFrenchTranslations(QCoreApplication &app)
{
    for (const QString &folder : qtTranslationFolders()) {
        // Each attempt gets its own translator with app as parent; one that fails to load or
        // install is deleted, so only the installed one stays.
        auto *translator = new QTranslator(&app);
        if (translator->load(QStringLiteral("qtbase_fr"), folder)
            && QCoreApplication::installTranslator(translator))
            return true;
        delete translator;
    }
    return false;
}

} // namespace ql
