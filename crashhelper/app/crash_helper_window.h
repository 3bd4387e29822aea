#pragma once

#include <QWidget>

class QLabel;

namespace ql {

// Placeholder until the full window lands: shows the requested identifier.
class CrashHelperWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrashHelperWindow)

public:
    explicit CrashHelperWindow(const QString &crashId, QWidget *parent = nullptr);
    ~CrashHelperWindow() override;

private:
    QString m_requestedCrashId;
};

} // namespace ql
