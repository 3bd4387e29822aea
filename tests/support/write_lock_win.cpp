#include "tests/support/test_files.h"

#include <QFile>
#include <QFileInfo>

namespace ql::test {

bool runningAsRoot()
{
    return false;
}

WriteLock::WriteLock(const QString &path)
    : m_path(path)
{
    m_previousPermissions = int(QFile::permissions(m_path));
    m_locked = QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadUser);
}

WriteLock::~WriteLock()
{
    if (m_locked)
        QFile::setPermissions(m_path, QFileDevice::Permissions(m_previousPermissions));
}

} // namespace ql::test
