#include "crashhelper/store/json_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace ql {

void setErrorText(QString *errorText, const QString &message)
{
    if (errorText)
        *errorText = message;
}

QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object() : QJsonObject();
}

bool writeJsonAtomically(const QString &path, const QJsonObject &object, QString *errorText)
{
    const QString nativePath = QDir::toNativeSeparators(path);
    // A failure here shows up as the open failure below.
    QDir().mkpath(QFileInfo(path).absolutePath());

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setErrorText(errorText, QStringLiteral("Impossible d'ouvrir %1.").arg(nativePath));
        return false;
    }
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        setErrorText(errorText, QStringLiteral("Impossible d'ecrire %1.").arg(nativePath));
        return false;
    }
    return true;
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
