#include "crashhelper/platform/process_start.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace ql::platform {

namespace {

const char kJitVariable[] = "QT_ENABLE_REGEXP_JIT";

// The variable as the helper found it; nothing when it was not set.
std::optional<QByteArray> &inheritedJitSetting()
{
    static std::optional<QByteArray> setting;
    return setting;
}

} // namespace

void prepareThisProcess()
{
    if (qEnvironmentVariableIsSet(kJitVariable))
        inheritedJitSetting() = qgetenv(kJitVariable);
    // Qt reads the variable when it first compiles a pattern; also set when
    // the user's environment asks for the JIT, which would bring the crash back.
    qputenv(kJitVariable, QByteArrayLiteral("0"));
}

QProcessEnvironment inheritedEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString name = QString::fromLatin1(kJitVariable);
    if (const std::optional<QByteArray> &setting = inheritedJitSetting())
        environment.insert(name, QString::fromLocal8Bit(*setting));
    else
        environment.remove(name);
    return environment;
}

} // namespace ql::platform
