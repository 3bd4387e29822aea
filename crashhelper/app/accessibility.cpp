#include "crashhelper/app/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QVariant>
#include <QWidget>

#include <utility>

namespace ql {
namespace {

constexpr char kNamePrefix[] = "crashAccessiblePrefix";
constexpr char kWindowRole[] = "crashWindowRole";

// English words of the interface and phrases a French voice would misread,
// replaced before the words are looked at one by one.
const std::pair<const char *, const char *> kPhrases[] = {
    {"Quorlane a crash.", "Quorlane a planté."},
    {"Crash ID demande:", "Identifiant de crash demandé :"},
    {"Crash ID:", "Identifiant du crash :"},
    {"Crash ID", "identifiant du crash"},
    {"safe mode", "mode sans échec"},
    {" best-effort", ""},
    {"backend crash", "service de crash"},
    {"not-started", "pas encore lancé"},
    {"unavailable", "indisponible"},
    {"running", "en cours"},
    {"completed", "terminé"},
    {"failed", "en échec"},
    {"Fingerprint", "Empreinte"},
};

// Words that the visible texts write without their accents.
QHash<QString, QString> accentedWords()
{
    const char *const pairs[][2] = {
        {"annule", "annulé"},         {"annulee", "annulée"},
        {"apercu", "aperçu"},         {"configure", "configuré"},
        {"connectivite", "connectivité"}, {"conserve", "conservé"},
        {"creation", "création"},     {"creee", "créée"},
        {"creer", "créer"},           {"decodage", "décodage"},
        {"depasse", "dépasse"},       {"detail", "détail"},
        {"detecte", "détecté"},       {"donnees", "données"},
        {"echap", "Échap"},           {"echec", "échec"},
        {"echoue", "échoué"},         {"envoye", "envoyé"},
        {"envoyee", "envoyée"},       {"envoyees", "envoyées"},
        {"envoyes", "envoyés"},       {"ete", "été"},
        {"etat", "état"},             {"etre", "être"},
        {"fenetre", "fenêtre"},       {"immediate", "immédiate"},
        {"preparation", "préparation"}, {"preparer", "préparer"},
        {"propose", "proposé"},       {"reference", "référence"},
        {"repond", "répond"},         {"reporte", "reporté"},
        {"resume", "résumé"},         {"retrouve", "retrouvé"},
        {"supprime", "supprimé"},     {"termine", "terminé"},
        {"verification", "vérification"},
    };
    QHash<QString, QString> words;
    for (const auto &pair : pairs)
        words.insert(QString::fromLatin1(pair[0]), QString::fromUtf8(pair[1]));
    return words;
}

// Capitals that are read letter by letter and stay so.
bool isAcronym(const QString &word)
{
    static const QSet<QString> acronyms = {
        QStringLiteral("ID"),  QStringLiteral("JSON"),  QStringLiteral("SHA"),
        QStringLiteral("PDB"), QStringLiteral("HTTP"),  QStringLiteral("HTTPS"),
        QStringLiteral("URL"), QStringLiteral("UTC"),   QStringLiteral("ZIP"),
    };
    return acronyms.contains(word);
}

QString spokenWord(const QString &word)
{
    static const QHash<QString, QString> words = accentedWords();
    const bool capitals = word.size() > 1 && word == word.toUpper();
    if (capitals && isAcronym(word))
        return word;
    const QString lower = word.toLower();
    const auto found = words.constFind(lower);
    QString spoken = found != words.constEnd() ? *found : (capitals ? lower : word);
    // A word that started with a capital keeps it (not a word in capitals).
    if (!capitals && word.at(0).isUpper())
        spoken[0] = spoken.at(0).toUpper();
    return spoken;
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// A word of a path, a file or host name or an identifier: what it holds is
// data, not interface words, and must reach the voice unchanged.
bool isDataToken(QStringView token)
{
    for (qsizetype i = 0; i < token.size(); ++i) {
        const char16_t u = token.at(i).unicode();
        if (u == u'/' || u == u'\\' || u == u'_' || (u >= u'0' && u <= u'9'))
            return true;
        // A dot inside a word (crash.log), not one that ends a sentence.
        if (u == u'.' && i + 1 < token.size() && isAsciiLetter(token.at(i + 1)))
            return true;
    }
    return false;
}

// Interface words: phrases first, then each run of ASCII letters. Plain
// scans rather than patterns: the window's labels come through here before
// its first paint, and a compiled pattern costs more than the texts do.
QString spokenProse(QString text)
{
    for (const auto &[from, to] : kPhrases)
        text.replace(QString::fromLatin1(from), QString::fromUtf8(to));
    QString words;
    words.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size();) {
        if (!isAsciiLetter(text.at(i))) {
            words += text.at(i++);
            continue;
        }
        qsizetype end = i + 1;
        while (end < text.size() && isAsciiLetter(text.at(end)))
            ++end;
        words += spokenWord(text.mid(i, end - i));
        i = end;
    }
    return words;
}

// A plain widget's own interface with the role of a window.
QAccessibleInterface *windowRoleFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !widget->isWindow() || !widget->property(kWindowRole).toBool())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

} // namespace

QString spokenFrench(const QString &visible)
{
    const QString text = visible.simplified();
    // Paths, file names and identifiers are read as they are written: only
    // the runs of plain words between them are turned into spoken French.
    QString words;
    words.reserve(text.size() + 8);
    qsizetype proseStart = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char(' '), i);
        if (end < 0)
            end = text.size();
        if (isDataToken(QStringView(text).mid(i, end - i))) {
            words += spokenProse(text.mid(proseStart, i - proseStart));
            words += QStringView(text).mid(i, end - i);
            proseStart = end;
        }
        i = end + 1;
    }
    words += spokenProse(text.mid(proseStart));
    // French puts a space before a colon; a time or a path has none after it.
    QString out;
    out.reserve(words.size() + 4);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QChar c = words.at(i);
        if (c == QLatin1Char(':') && i > 0 && i + 1 < words.size() && !words.at(i - 1).isSpace()
            && words.at(i + 1).isSpace())
            out += QLatin1Char(' ');
        out += c;
    }
    return out;
}

void describeWidget(QWidget *widget, const QString &name, const QString &description)
{
    if (!widget)
        return;
    widget->setAccessibleName(name);
    if (description.isEmpty())
        return;
    widget->setAccessibleDescription(description);
    // The same words for those who point at a button with the mouse.
    if (qobject_cast<QAbstractButton *>(widget))
        widget->setToolTip(description);
}

void describeLabel(QLabel *label, const QString &namePrefix, const QString &description)
{
    if (!label)
        return;
    label->setProperty(kNamePrefix, namePrefix);
    describeWidget(label, namePrefix + spokenFrench(label->text()), description);
}

void setLabelText(QLabel *label, const QString &text)
{
    if (!label)
        return;
    label->setText(text);
    label->setAccessibleName(label->property(kNamePrefix).toString() + spokenFrench(text));
}

void setAccessibleWindowRole(QWidget *window)
{
    if (!window)
        return;
    static const bool installed = [] {
        QAccessible::installFactory(windowRoleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    window->setProperty(kWindowRole, true);
}

} // namespace ql
