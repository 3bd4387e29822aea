#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace ql::test {

// Writes `bytes` to `path`, creating parent folders; false on any failure.
bool writeFile(const QString &path, const QByteArray &bytes);
bool writeJsonFile(const QString &path, const QJsonObject &object);
QByteArray readFile(const QString &path);
QJsonObject readJsonFile(const QString &path);

bool runningAsRoot();

// Relative paths of every file and link under `folder`, sorted.
QStringList filesUnder(const QString &folder);

// Whether a new file cannot be made in `folder` (as a WriteLock promises):
// Wine keeps a folder's access list but does not enforce it, so there only
// removal is stopped (by the handle held open).
bool refusesNewEntries(const QString &folder);

// Makes `path` impossible to change or remove for the duration of the scope,
// also for root (immutable attribute there, permission bits otherwise; on
// Windows a deny entry in its access list and a handle held open). For a
// folder, its entries can be neither added nor removed.
class WriteLock final
{
public:
    explicit WriteLock(const QString &path);
    ~WriteLock();
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;

    bool isLocked() const { return m_locked; }

private:
    QString m_path;
    bool m_locked = false;
    bool m_immutable = false;
    int m_previousPermissions = 0;
    void *m_handle = nullptr;          // Windows: held open without write or delete sharing
    void *m_savedSecurity = nullptr;   // Windows: the access list from before the lock
};

} // namespace ql::test
