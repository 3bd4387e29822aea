#include "crashhelper/upload/service_network.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace ql {
namespace {

struct LoadedModule {
    const ServiceNetwork *table = nullptr;
    QString errorText;
    // Never unloaded nor destroyed (its code stays in use until the process
    // ends), but held here so it is not a leak.
    QLibrary *library = nullptr;
};

LoadedModule loadModule()
{
    const QString fileName = QStringLiteral(QL_SERVICE_NETWORK_FILE);
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName;
    // Programs run from the build tree (the tests) find it where it was built.
    candidates << QStringLiteral(QL_SERVICE_NETWORK_BUILD_DIR) + QLatin1Char('/') + fileName;
    LoadedModule out;
    QString lastError;
    const auto tryLoad = [&](const QString &name) {
        auto *library = new QLibrary(name);
        using Entry = const ServiceNetwork *(*)();
        if (const auto entry = reinterpret_cast<Entry>(library->resolve("qlServiceNetwork"))) {
            out.table = entry();
            out.library = library;
            return out.table != nullptr;
        }
        lastError = library->errorString();
        delete library;
        return false;
    };
    for (const QString &path : std::as_const(candidates)) {
        if (QFileInfo::exists(path) && tryLoad(path))
            return out;
    }
    // Last, the system's own search (PATH on Windows).
    if (tryLoad(fileName))
        return out;
    out.errorText = QStringLiteral("Le module reseau de l'envoi crash (%1) n'a pas pu etre charge: %2")
                        .arg(fileName, lastError);
    return out;
}

} // namespace

const ServiceNetwork *serviceNetwork(QString *errorText)
{
    static const LoadedModule module = loadModule();
    if (!module.table && errorText)
        *errorText = module.errorText;
    return module.table;
}

} // namespace ql
