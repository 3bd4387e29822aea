#include "crashhelper/store/json_io.h"

#include "shared/appdata/file_safety.h"

#include <QDateTime>
#include <QJsonDocument>

namespace ql {

void setErrorText(QString *errorText, const QString &message)
{
    if (errorText)
        *errorText = message;
}

QJsonObject readJsonObject(const QString &path)
{
    QByteArray content;
    if (!readPlainFile(path, &content))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(content);
    return document.isObject() ? document.object() : QJsonObject();
}

bool writeJsonAtomically(const QString &path, const QJsonObject &object, QString *errorText)
{
    return writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Indented),
                               errorText);
}

QString isoTimestampUtc(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

QString currentIsoTimestampUtc()
{
    return isoTimestampUtc(QDateTime::currentDateTimeUtc());
}

} // namespace ql
