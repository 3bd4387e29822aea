/*
 * Keeps a weak, mutex-guarded pointer to the first live LogManager so instance() can reach it from
 * any thread. The constructor claims the slot only when it is empty, and the destructor frees it
 * only when it holds this object.
 */
#include "shared/logging/log_manager.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

namespace ql {

namespace {

// Guards the registration: the manager is looked up from worker threads.
QMutex &registrationMutex()
{
    static QMutex mutex;
    return mutex;
}

QPointer<LogManager> &registeredManager()
{
    // QPointer clears itself when the manager is destroyed, so instance() returns null rather than
    // a dangling pointer.
    static QPointer<LogManager> manager;
    return manager;
}

} // namespace

LogManager::LogManager(const QString &logFilePath, QObject *parent)
    : QObject(parent)
    , m_logFilePath(logFilePath)
{
    // Registered before any entryAdded signal can be queued to another thread.
    registerLogEntryMetaType();
    const QMutexLocker locker(&registrationMutex());
    if (registeredManager().isNull())
        registeredManager() = this;
}

LogManager::~LogManager()
{
    const QMutexLocker locker(&registrationMutex());
    // A manager that never took the slot leaves the registered one in place.
    if (registeredManager() == this)
        registeredManager().clear();
}

LogManager *LogManager::instance()
{
    const QMutexLocker locker(&registrationMutex());
    return registeredManager().data();
}

} // namespace ql
