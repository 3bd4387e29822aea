#pragma once

#include <QString>

namespace ql {

// Configuration of the crash service read from the application's settings.
// The application secret has no built-in value and is never logged or shown.

// The application secret ("crashReporter/appSecret"), trimmed; empty when unset.
QString crashServiceAppSecret();

// True when an application secret is configured.
bool isUploadConfigured();

} // namespace ql
