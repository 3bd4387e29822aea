#include "crashhelper/platform/process_start.h"

#include <QByteArray>
#include <QtGlobal>

namespace ql::platform {

void prepareThisProcess()
{
    // Qt reads the variable when it first compiles a pattern; also set when
    // the user's environment asks for the JIT, which would bring the crash back.
    qputenv("QT_ENABLE_REGEXP_JIT", QByteArrayLiteral("0"));
}

} // namespace ql::platform
