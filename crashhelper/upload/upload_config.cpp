/*
 * Reads the crash service's application secret from the default QSettings, trimmed, and treats a
 * blank secret as unconfigured.
 */
#include "crashhelper/upload/upload_config.h"

#include <QSettings>

namespace ql {

QString crashServiceAppSecret()
{
    return QSettings().value(QStringLiteral("crashReporter/appSecret")).toString().trimmed();
}

bool isUploadConfigured()
{
    return !crashServiceAppSecret().isEmpty();
}

} // namespace ql
