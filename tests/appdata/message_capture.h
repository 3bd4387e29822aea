#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

namespace ql::test {

// Records every message logged while it lives, with its category, so a test
// can check both the text and where it was logged.
class MessageCapture final
{
public:
    struct Record {
        QtMsgType type;
        QString category;
        QString text;
    };

    MessageCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // The texts logged with `type` in `category`, in order.
    QStringList texts(QtMsgType type, const QString &category) const
    {
        const QMutexLocker locker(&m_mutex);
        QStringList result;
        for (const Record &record : m_records) {
            if (record.type == type && record.category == category)
                result.append(record.text);
        }
        return result;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        MessageCapture *capture = s_current;
        if (!capture)
            return;
        const QMutexLocker locker(&capture->m_mutex);
        capture->m_records.append({type, QString::fromLatin1(context.category), text});
    }

    inline static MessageCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<Record> m_records;
};

} // namespace ql::test
