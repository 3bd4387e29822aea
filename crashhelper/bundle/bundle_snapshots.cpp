#include "crashhelper/bundle/bundle_snapshots.h"

#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/platform/file_copy.h"
#include "shared/appdata/user_repository.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace ql {

namespace {

void insertAtPath(QJsonObject &object, const QStringList &path, qsizetype index,
                  const QJsonValue &value)
{
    const QString &name = path.at(index);
    if (index + 1 == path.size()) {
        object.insert(name, value);
        return;
    }
    // A value stored where a group now goes is replaced by the group.
    QJsonObject child = object.value(name).toObject();
    insertAtPath(child, path, index + 1, value);
    object.insert(name, child);
}

// A settings text that holds a JSON document, such as the legacy
// "session/userJson" user record with its salt and password hash, is
// redacted by member name too: the inline text rules do not see a quoted
// "salt": "..." pair. It stays a text, serialised compactly.
QVariant redactSettingsValue(const QVariant &value, const QString &key)
{
    const int type = value.metaType().id();
    if (!isSensitiveKey(key) && (type == QMetaType::QString || type == QMetaType::QByteArray)) {
        const QByteArray bytes =
                type == QMetaType::QString ? value.toString().toUtf8() : value.toByteArray();
        const QByteArray trimmed = bytes.trimmed();
        if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
            const QJsonDocument document = QJsonDocument::fromJson(trimmed);
            if (document.isObject())
                return QString::fromUtf8(QJsonDocument(redactJsonObject(document.object()))
                                                 .toJson(QJsonDocument::Compact));
            if (document.isArray())
                return QString::fromUtf8(QJsonDocument(redactJsonArray(document.array()))
                                                 .toJson(QJsonDocument::Compact));
        }
    }
    return redactVariant(value, key);
}

} // namespace

bool isTextContent(const QString &path)
{
    // The start of the file decides: this much of it is read.
    constexpr qint64 kProbe = 8 * 1024;
    QFile file;
    if (!platform::openPlainFile(&file, path))
        return false;
    const QByteArray start = file.read(kProbe);
    if (start.isEmpty())
        return file.error() == QFileDevice::NoError;
    if (start.startsWith("\xFF\xFE") || start.startsWith("\xFE\xFF")) {
        // UTF-16 text holds no NUL character.
        const bool littleEndian = start.startsWith("\xFF\xFE");
        for (qsizetype i = 2; i + 1 < start.size(); i += 2) {
            const char16_t unit = littleEndian ? char16_t(uchar(start[i]) | uchar(start[i + 1]) << 8)
                                               : char16_t(uchar(start[i]) << 8 | uchar(start[i + 1]));
            if (unit == 0)
                return false;
        }
        return true;
    }
    if (start.contains('\0'))
        return false;
    // A character cut by the end of the probe still counts as text.
    QByteArrayView view(start);
    for (int cut = 0; cut < 4 && !view.isValidUtf8() && start.size() == kProbe; ++cut)
        view.chop(1);
    return view.isValidUtf8();
}

QJsonObject settingsSnapshot()
{
    const QSettings settings;
    QJsonObject result;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys) {
        const QStringList path = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (path.isEmpty())
            continue;
        const QVariant redacted = redactSettingsValue(settings.value(key), key);
        insertAtPath(result, path, 0, QJsonValue::fromVariant(redacted));
    }
    return result;
}

QJsonObject usersSnapshot(const BundleContext &context)
{
    const UserRepository repository(usersFilePath(), UserRepository::Repairs::InMemoryOnly);
    QJsonArray users;
    const QList<User> all = repository.allUsers();
    for (const User &user : all)
        users.append(redactJsonObject(user.toJson()));

    QJsonObject snapshot;
    snapshot.insert(QStringLiteral("currentLogin"), context.currentLogin.trimmed());
    snapshot.insert(QStringLiteral("lastLogin"), context.lastLogin.trimmed());
    snapshot.insert(QStringLiteral("allUsers"), users);
    return snapshot;
}

} // namespace ql
