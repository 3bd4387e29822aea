#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace ql {

// The helper speaks French whatever the system's language, Qt's own dialogs
// (folder chooser, standard buttons) included.

// Folders searched for Qt's French catalogue, in order: "translations" beside
// the program (where the Windows deployment puts it), then Qt's own.
QStringList qtTranslationFolders();

// Installs the first "qtbase_fr" catalogue found on `app`. False (and the
// dialogs stay in Qt's English) when none could be loaded.
bool installQtFrenchTranslations(QCoreApplication &app);

} // namespace ql
