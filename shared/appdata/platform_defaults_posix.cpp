#include "shared/appdata/platform_defaults.h"

#include <QFile>

#include <cstdio>

namespace ql::appdata_platform {

// A relative "C:/ProgramData" would land in the current folder here.
QString fallbackProgramDataFolder() { return QStringLiteral("/var/lib"); }

bool replaceFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace ql::appdata_platform
