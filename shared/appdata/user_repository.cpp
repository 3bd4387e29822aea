/*
 * Loads users.json into a hash keyed by lower-case login, repairing each object record on the way
 * in, and writes it back by merging each user's current fields over the object it was read from.
 * load() reads the file, loadContent() parses and repairs, and when a repair was made under
 * WriteBack, save() rewrites the file with the bytes content() builds. m_loadFailed, set by any
 * failed read or parse, makes save() refuse, so an unreadable file is not replaced. The free
 * helpers derive logins from names and locate the users file and avatar folder under the
 * application data root.
 */
#include "shared/appdata/user_repository.h"

#include "shared/appdata/data_roots.h"
#include "shared/appdata/file_safety.h"
#include "shared/appdata/user_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

Q_LOGGING_CATEGORY(lcUserRepository, "ql.core.user_repository")

namespace ql {

namespace {

const QLatin1StringView kDefaultAvatar(":/Avatars/Ressources/assets/ajouter-un-ami.png");

void setErrorMessage(QString *errorMessage, const QString &message)
{
    if (errorMessage)
        *errorMessage = message;
}

// Single dots only, none at either end.
QString tidyDots(QString text)
{
    // Example: "..a...b." becomes "a..b"-free "a.b": each run of dots turns into one dot, then the
    // leading and trailing dots are removed.
    static const QRegularExpression dotRuns(QStringLiteral("\\.+"));
    static const QRegularExpression outerDots(QStringLiteral("^\\.+|\\.+$"));
    text.replace(dotRuns, QStringLiteral("."));
    text.remove(outerDots);
    return text;
}

// The copy of `avatarPath` inside the avatar folder, when one exists there and
// the path does not already point at it; empty otherwise.
QString avatarCopyIn(const QString &avatarFolder, const QString &avatarPath)
{
    const QFileInfo avatar(avatarPath);
    if (avatarFolder.isEmpty() || avatar.fileName().isEmpty())
        return {};
    const QString copy = QDir(avatarFolder).filePath(avatar.fileName());
    // Cleaned absolute paths are compared, so "folder/./x.png" and "folder/x.png" count as the
    // same file and a record already pointing into the folder is not reported as repaired.
    if (QDir::cleanPath(avatar.absoluteFilePath()) == QDir::cleanPath(copy))
        return {};
    // Only an existing regular file counts; otherwise the record keeps its own path.
    return QFileInfo(copy).isFile() ? copy : QString();
}

} // namespace

QString normalizeLoginPart(const QString &text)
{
    static const QRegularExpression combiningMarks(QStringLiteral("[\\x{0300}-\\x{036f}]"));
    static const QRegularExpression otherCharacters(QStringLiteral("[^a-z0-9]+"));
    // Decomposition splits an accented letter into its base letter and a combining mark, which the
    // next step removes: " Élodie " becomes "élodie", then "elodie".
    QString part = text.trimmed().toLower().normalized(QString::NormalizationForm_D);
    part.remove(combiningMarks);
    // Each run of any other character becomes one dot: "jean-paul d'arc" becomes
    // "jean.paul.d.arc".
    part.replace(otherCharacters, QStringLiteral("."));
    return tidyDots(part);
}

QString suggestLogin(const QString &firstName, const QString &lastName)
{
    // Tidied again because an empty part leaves an outer dot: ("", "Dupont") gives ".dupont", then
    // "dupont".
    const QString login = tidyDots(
        QStringLiteral("%1.%2").arg(normalizeLoginPart(firstName), normalizeLoginPart(lastName)));
    // Names made only of symbols or left empty give "user".
    return login.isEmpty() ? QStringLiteral("user") : login;
}

namespace {

QString avatarsFolderPath()
{
    const QString root = appDataRoot();
    // Unlike avatarsDirectory, this never creates the folder, so readers can use it.
    return root.isEmpty() ? QString() : QDir(root).filePath(QStringLiteral("users/avatars"));
}

} // namespace

QString avatarsDirectory()
{
    const QString folder = avatarsFolderPath();
    // The path is returned whether or not mkpath succeeds.
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

QString usersFilePath()
{
    const QString root = appDataRoot();
    return root.isEmpty() ? QString() : QDir(root).filePath(QStringLiteral("users.json"));
}

UserRepository::UserRepository(const QString &usersFilePath, QObject *parent)
    : UserRepository(usersFilePath, Repairs::WriteBack, parent)
{
}

UserRepository::UserRepository(const QString &usersFilePath, Repairs repairs, QObject *parent)
    : QObject(parent)
    , m_usersFilePath(usersFilePath.isEmpty() ? ql::usersFilePath() : usersFilePath)
    , m_repairs(repairs)
{
    // Every repository is populated, or marked failed, before its first look-up; under WriteBack
    // this may also rewrite the file and move settings.
    load();
}

bool UserRepository::load()
{
    // Reset first, so a reload starts empty and an earlier failure no longer blocks save().
    m_users.clear();
    m_sourceObjects.clear();
    m_unusedElements = QJsonArray();
    m_loadFailed = false;

    if (m_usersFilePath.trimmed().isEmpty()) {
        qCWarning(lcUserRepository) << "User storage unavailable";
        return false;
    }
    const QFileInfo info(m_usersFilePath);
    // A missing file is an empty, successful load that leaves m_loadFailed false, so a later save
    // creates it; a dangling symlink goes on and fails below, so it is never overwritten.
    if (!info.exists() && !info.isSymLink())
        return true;
    // isFile() is false for a FIFO, socket or device, whose open could wait
    // for good; a link the user set up to a regular file is still read.
    QFile file(m_usersFilePath);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUserRepository).noquote() << "Unable to open users file" << m_usersFilePath;
        m_loadFailed = true;
        return false;
    }
    const QByteArray content = file.readAll();
    // readAll reports no error itself; checking error() keeps a partial read from being taken as
    // the whole file.
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed) {
        qCWarning(lcUserRepository).noquote() << "Unable to open users file" << m_usersFilePath;
        m_loadFailed = true;
        return false;
    }
    bool migrated = false;
    // loadContent sets m_loadFailed itself when the content is not an array.
    if (!loadContent(content, &migrated))
        return false;
    // The helper only reads the application's users file: repairs stay in memory.
    if (migrated && m_repairs == Repairs::WriteBack) {
        QString error;
        // A failed save only warns; the repaired users stay in memory and the load still succeeds.
        if (!save(&error))
            qCWarning(lcUserRepository).noquote() << "Failed to persist migrated users:" << error;
    }
    return true;
}

bool UserRepository::loadContent(const QByteArray &content, bool *repaired)
{
    m_users.clear();
    m_sourceObjects.clear();
    m_unusedElements = QJsonArray();
    m_loadFailed = false;
    if (repaired)
        *repaired = false;

    // A parse error gives a null document, which is not an array either, so malformed and
    // non-array content fail alike.
    const QJsonDocument document = QJsonDocument::fromJson(content);
    if (!document.isArray()) {
        qCWarning(lcUserRepository).noquote() << "Users file is not a JSON array" << m_usersFilePath;
        m_loadFailed = true;
        return false;
    }

    // A reader leaves the application's folders as they are.
    const QString avatarFolder =
        m_repairs == Repairs::WriteBack ? avatarsDirectory() : avatarsFolderPath();
    bool migrated = false;
    const QJsonArray elements = document.array();
    for (const QJsonValue &element : elements) {
        if (!element.isObject()) {
            // Kept to be written back after all users, so a rewrite drops no element.
            m_unusedElements.append(element);
            continue;
        }
        const QJsonObject object = element.toObject();
        User user = User::fromJson(object);

        QString login = user.loginName;
        if (login.isEmpty())
            login = object.value(QLatin1StringView("pseudo")).toString();
        login = login.trimmed().toLower();
        // Generated anew on every load until something else forces a rewrite.
        if (login.isEmpty())
            login = makeUniqueLogin(suggestLogin(user.firstName, user.lastName));
        // A second "alice" becomes "alice2", or the next free number, and counts as a repair.
        if (!login.isEmpty() && m_users.contains(login)) {
            login = makeUniqueLogin(login);
            migrated = migrated || !login.isEmpty();
        }
        // Reached when every numbered variant of the base is taken; the record is kept unchanged
        // as an unused element.
        if (login.isEmpty()) {
            m_unusedElements.append(element);
            continue;
        }
        user.loginName = login;

        if (user.avatarPath.isEmpty()) {
            user.avatarPath = kDefaultAvatar;
            migrated = true;
        } else if (!user.avatarPath.startsWith(QLatin1StringView(":/"))) {
            const QString copy = avatarCopyIn(avatarFolder, user.avatarPath);
            if (!copy.isEmpty()) {
                user.avatarPath = copy;
                migrated = true;
            }
        }

        if (!user.createdAt.isValid()) {
            // A missing or unparsable creation time becomes the current UTC time, which updatedAt
            // then copies when it is missing too.
            user.createdAt = QDateTime::currentDateTimeUtc();
            migrated = true;
        }
        if (!user.updatedAt.isValid()) {
            user.updatedAt = user.createdAt;
            migrated = true;
        }
        // Only the version number is raised; no member is converted here.
        if (user.schemaVersion < 2) {
            user.schemaVersion = 2;
            migrated = true;
        }

        m_users.insert(login, user);
        // The raw object is stored under the final login, so content() can merge this user's
        // fields over it.
        m_sourceObjects.insert(login, object);
        // Only WriteBack moves legacy settings, since the move writes to the settings store.
        if (m_repairs == Repairs::WriteBack)
            migrateLegacyUserSettings(login);
    }

    if (repaired)
        *repaired = migrated;
    return true;
}

std::optional<User> UserRepository::findUser(const QString &login) const
{
    // Normalised as loadContent normalises keys, so " Alice " finds "alice".
    const QString key = login.trimmed().toLower();
    const auto it = m_users.constFind(key);
    if (key.isEmpty() || it == m_users.constEnd())
        return std::nullopt;
    return *it;
}

QList<User> UserRepository::allUsers() const
{
    QList<User> users = m_users.values();
    // QHash has no order; sorting gives allUsers and the saved file a fixed order.
    std::sort(users.begin(), users.end(), [](const User &a, const User &b) {
        return a.loginName.compare(b.loginName, Qt::CaseInsensitive) < 0;
    });
    return users;
}

bool UserRepository::save(QString *errorMessage) const
{
    if (m_usersFilePath.trimmed().isEmpty()) {
        setErrorMessage(errorMessage, tr("Le stockage des utilisateurs est indisponible."));
        return false;
    }
    // Writing now would replace content that could not be read with nothing.
    if (m_loadFailed) {
        setErrorMessage(errorMessage,
                        tr("Le fichier des utilisateurs est illisible, il n'est pas reecrit."));
        return false;
    }

    // Checked writes: a full disk leaves the previous users file as it was.
    switch (saveFileAtomically(m_usersFilePath, content())) {
    case AtomicSaveResult::Saved:
        break;
    case AtomicSaveResult::OpenFailed:
        setErrorMessage(errorMessage, tr("Impossible d'ouvrir le fichier des utilisateurs."));
        return false;
    case AtomicSaveResult::WriteFailed:
        // UTF-8 bytes of e acute, spelled out so every compiler reads them alike.
        setErrorMessage(errorMessage,
                        tr("Impossible d'\xc3\xa9" "crire le fichier des utilisateurs."));
        return false;
    }
    return true;
}

QByteArray UserRepository::content() const
{
    QJsonArray array;
    const QList<User> users = allUsers();
    for (const User &user : users) {
        // Starting from the object as read keeps members User does not know, while each member
        // toJson produces replaces the old one; a login with no source object starts empty.
        QJsonObject object = m_sourceObjects.value(user.loginName);
        const QJsonObject own = user.toJson();
        for (auto it = own.constBegin(); it != own.constEnd(); ++it)
            object.insert(it.key(), it.value());
        array.append(object);
    }
    // Unused elements follow all users, in the order they were read.
    for (const QJsonValue &element : m_unusedElements)
        array.append(element);

    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QString UserRepository::makeUniqueLogin(const QString &base, const QString &ignoredLogin) const
{
    // An empty base becomes "user", but a whitespace-only base trims to empty and yields an empty
    // result.
    const QString login = (base.isEmpty() ? QStringLiteral("user") : base).trimmed().toLower();
    const QString ignored = ignoredLogin.trimmed().toLower();
    if (login.isEmpty())
        return {};
    // A login equal to ignoredLogin counts as free even when a user holds it.
    if (login == ignored || !m_users.contains(login))
        return login;
    // Example: with "alice" and "alice2" taken, "alice3" is returned; digits are appended with no
    // separator.
    for (int n = 2; n <= 9999; ++n) {
        const QString candidate = login + QString::number(n);
        if (candidate == ignored || !m_users.contains(candidate))
            return candidate;
    }
    return {};
}

} // namespace ql
