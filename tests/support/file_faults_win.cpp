#include "tests/support/file_faults.h"

namespace ql::test {

ChildRun runInChild(const std::function<QByteArray()> &, int, qint64)
{
    return {};
}

SmallFileSystem::SmallFileSystem(const QString &folder, qint64)
    : m_folder(folder)
    , m_reason(QStringLiteral("no small file system can be mounted on this system"))
{
}

SmallFileSystem::~SmallFileSystem() = default;

bool fillFileSystem(const QString &)
{
    return false;
}

bool makeFifo(const QString &)
{
    return false;
}

bool limitFileSize(qint64)
{
    return false;
}

void liftFileSizeLimit()
{
}

void openFifoBriefly(const QString &)
{
}

} // namespace ql::test
