#include "tests/support/test_files.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace ql::test {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

namespace {
bool runChattr(const QString &flag, const QString &path)
{
    return QProcess::execute(QStringLiteral("chattr"), {flag, path}) == 0;
}
} // namespace

WriteLock::WriteLock(const QString &path)
    : m_path(path)
{
    if (runningAsRoot()) {
        // Root ignores permission bits; only the immutable attribute stops it.
        m_immutable = runChattr(QStringLiteral("+i"), m_path);
        m_locked = m_immutable;
        return;
    }
    m_previousPermissions = int(QFile::permissions(m_path));
    QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (QFileInfo(m_path).isDir())
        readOnly |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    m_locked = QFile::setPermissions(m_path, readOnly);
}

WriteLock::~WriteLock()
{
    if (m_immutable)
        runChattr(QStringLiteral("-i"), m_path);
    else if (m_locked)
        QFile::setPermissions(m_path, QFileDevice::Permissions(m_previousPermissions));
}

} // namespace ql::test
