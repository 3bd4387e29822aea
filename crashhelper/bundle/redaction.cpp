#include "crashhelper/bundle/redaction.h"
#include "crashhelper/bundle/redaction_internal.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QMetaType>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace ql {

namespace {

// The three inline rules. Built once, on first use, under the thread-safe
// initialisation of function-local statics; compiling eagerly here means
// later threads only ever read them.
struct TextPatterns final
{
    TextPatterns()
    {
        header.optimize();
        bearer.optimize();
        keyWord.optimize();
        Q_ASSERT(header.isValid() && bearer.isValid() && keyWord.isValid());
    }

    const QRegularExpression header{QStringLiteral(
            R"((?i)(authorization\s*[:=]\s*)(bearer\s+)?[A-Za-z0-9\-\._~\+/=]+)")};
    const QRegularExpression bearer{QStringLiteral(
            R"((?i)\bbearer\s+[A-Za-z0-9\-\._~\+/=]+)")};
    const QRegularExpression keyWord{QStringLiteral(
            R"((?i)\b(token|password|pwd|passwordhash|secret|salt)\s*[:=]\s*([^\s,;]+))")};
};

const TextPatterns &textPatterns()
{
    static const TextPatterns patterns;
    return patterns;
}

// The regular expression engine refuses to match a text holding an unpaired
// surrogate, which would let such a text through unredacted; those code units
// become U+FFFD, as they would when the text is written out as UTF-8.
QString withPairedSurrogates(const QString &text)
{
    if (QStringView(text).isValidUtf16())
        return text;
    QString repaired = text;
    QChar *units = repaired.data();
    const qsizetype size = repaired.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (units[i].isHighSurrogate() && i + 1 < size && units[i + 1].isLowSurrogate())
            ++i;
        else if (units[i].isSurrogate())
            units[i] = QChar::ReplacementCharacter;
    }
    return repaired;
}

// Replaces every match, left to right without overlaps; `appendReplacement`
// writes the text that stands for one match. `text` must be valid UTF-16
// (see withPairedSurrogates), which spares the engine its own check.
template <typename AppendReplacement>
QString replaceMatches(const QString &text, const QRegularExpression &pattern,
                       AppendReplacement appendReplacement)
{
    QRegularExpressionMatchIterator matches =
            pattern.globalMatch(text, 0, QRegularExpression::NormalMatch,
                                QRegularExpression::DontCheckSubjectStringMatchOption);
    if (!matches.hasNext())
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype copiedUpTo = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).sliced(copiedUpTo, match.capturedStart() - copiedUpTo);
        appendReplacement(match, result);
        copiedUpTo = match.capturedEnd();
    }
    result += QStringView(text).sliced(copiedUpTo);
    return result;
}

} // namespace

std::optional<QStringConverter::Encoding> utf16Encoding(QByteArrayView bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringConverter::Utf16LE;
    if (bytes.startsWith("\xFE\xFF"))
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

Utf16Decoder::Utf16Decoder(QStringConverter::Encoding encoding) : m_decoder(encoding) {}

QByteArray Utf16Decoder::decode(QByteArrayView bytes)
{
    QString text = m_heldBack;
    text += QString(m_decoder.decode(bytes));
    m_heldBack.clear();
    // A pair cut between two pieces is kept whole for the next one.
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        m_heldBack = text.back();
        text.chop(1);
    }
    return text.toUtf8();
}

QByteArray Utf16Decoder::finish()
{
    const QByteArray rest = QString(m_heldBack).toUtf8();
    m_heldBack.clear();
    return rest;
}

Utf16Encoder::Utf16Encoder(QStringConverter::Encoding encoding)
    : m_encoder(encoding), m_bom(encoding == QStringConverter::Utf16BE ? "\xFE\xFF" : "\xFF\xFE")
{
}

QByteArray Utf16Encoder::encode(QByteArrayView utf8)
{
    QByteArray bytes;
    if (!m_bomWritten) {
        bytes = m_bom;
        m_bomWritten = true;
    }
    bytes += QByteArray(m_encoder.encode(QString(m_decoder.decode(utf8))));
    return bytes;
}

QString fileSuffix(const QString &fileName)
{
    const qsizetype nameStart =
            qMax(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\'))) + 1;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < nameStart)
        return QString();
    return fileName.sliced(dot + 1).trimmed().toLower();
}

QByteArray redactJsonLine(QByteArrayView line)
{
    QByteArrayView content = line;
    if (content.endsWith('\n'))
        content.chop(1);
    if (content.endsWith('\r'))
        content.chop(1);
    const QByteArrayView terminator = line.sliced(content.size());
    if (!content.trimmed().isEmpty()) {
        // Wrapped in brackets so that any JSON value parses, not only objects
        // and arrays; "1, 2" gives two elements and stays text. Parsed as
        // decoded, so a stray invalid byte does not send the line, quoted
        // secrets included, down the text path.
        const QJsonDocument document = QJsonDocument::fromJson(
                "[" + QString::fromUtf8(content).toUtf8() + "]");
        if (document.isArray() && document.array().size() == 1) {
            const QJsonArray redacted{redactJsonValue(document.array().first())};
            QByteArray serialised = QJsonDocument(redacted).toJson(QJsonDocument::Compact);
            serialised = serialised.sliced(1, serialised.size() - 2);
            return serialised + terminator;
        }
    }
    const QByteArray text = redactText(QString::fromUtf8(line)).toUtf8();
    // Mended into JSON by the text rules: its members by key too (see
    // redactJsonContent).
    const QByteArray mended = text.trimmed();
    if (!mended.isEmpty() && mended != content.trimmed()
        && QJsonDocument::fromJson("[" + mended + "]").array().size() == 1)
        return redactJsonLine(text);
    return text;
}

bool isSensitiveKey(QStringView key)
{
    const QString k = key.trimmed().toString().toLower();
    return k.contains(QLatin1StringView("password")) || k == QLatin1StringView("pwd")
            || k.contains(QLatin1StringView("token")) || k.contains(QLatin1StringView("secret"))
            || k == QLatin1StringView("salt") || k == QLatin1StringView("passwordhash")
            || k == QLatin1StringView("session_token") || k == QLatin1StringView("authorization");
}

QString redactText(const QString &text)
{
    // A long text (a whole log inside a JSON document) goes a line at a time
    // through the key-word prefilter instead of three copies of the whole.
    if (text.size() >= kLongText)
        return redactLongText(withPairedSurrogates(text));
    return redactTextWhole(text);
}

QString redactTextWhole(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Most texts are ASCII; those skip the pattern engine where they can.
    const QStringView view(text);
    const bool ascii = std::all_of(view.begin(), view.end(),
                                   [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        const QByteArray bytes = text.toLatin1();
        QByteArray redacted;
        bool changed = false;
        redactAsciiText(bytes, redacted, &changed);
        return changed ? QString::fromLatin1(redacted) : text;
    }
    return redactTextWithPatterns(text);
}

QString redactTextWithPatterns(const QString &text)
{
    if (text.isEmpty())
        return text;
    return redactTextAfterRules(redactTextRules(text));
}

QString redactTextAfterRules(const QString &rulesResult)
{
    QString result = rulesResult;
    // A detector's replacement can make or break another one's match (a
    // cookie value that now ends elsewhere): what the detectors change goes
    // round again, the rules first, until nothing changes, so that a second
    // redaction of the result changes nothing either. Texts the detectors
    // leave alone take one round.
    for (int round = 0; round < 16; ++round) {
        const QString detected = redactKnownSecrets(result);
        if (detected == result)
            break;
        result = redactTextRules(detected);
    }
    return result;
}

const QRegularExpression &keyWordRule()
{
    return textPatterns().keyWord;
}

QString redactTextRules(const QString &text)
{
    if (text.isEmpty())
        return text;
    const TextPatterns &patterns = textPatterns();
    QString result = withPairedSurrogates(text);
    result = replaceMatches(result, patterns.header,
                            [](const QRegularExpressionMatch &match, QString &out) {
                                out += match.capturedView(1);
                                out += RedactionMarker;
                            });
    result = replaceMatches(result, patterns.bearer,
                            [](const QRegularExpressionMatch &, QString &out) {
                                out += QLatin1StringView("Bearer ");
                                out += RedactionMarker;
                            });
    result = replaceMatches(result, patterns.keyWord,
                            [](const QRegularExpressionMatch &match, QString &out) {
                                out += match.capturedView(1);
                                out += QLatin1Char('=');
                                out += RedactionMarker;
                            });
    return result;
}

QJsonValue redactJsonValue(const QJsonValue &value, const QString &key)
{
    if (isSensitiveKey(key))
        return QJsonValue(RedactionMarker);
    switch (value.type()) {
    case QJsonValue::Object:
        return redactJsonObject(value.toObject());
    case QJsonValue::Array:
        return redactJsonArray(value.toArray());
    case QJsonValue::String:
        return redactText(value.toString());
    default:
        return value;
    }
}

QJsonObject redactJsonObject(const QJsonObject &object)
{
    QJsonObject result;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString name = it.key();
        result.insert(name, redactJsonValue(it.value(), name));
    }
    return result;
}

QJsonArray redactJsonArray(const QJsonArray &array)
{
    QJsonArray result;
    // A launch argument list: the text after "--password" is its value.
    bool afterSecretFlag = false;
    for (const QJsonValue &element : array) {
        const bool isString = element.isString();
        const QJsonValue redacted = afterSecretFlag && isString ? QJsonValue(RedactionMarker)
                                                                : redactJsonValue(element);
        result.append(redacted);
        afterSecretFlag = isString && isSecretFlagBeforeOrAfter(element.toString(), redacted.toString());
    }
    return result;
}

bool isSecretFlagBeforeOrAfter(QStringView argument, QStringView redacted)
{
    return isSecretFlag(argument) || isSecretFlag(redacted);
}

QStringList redactArgumentList(const QStringList &arguments)
{
    QStringList result;
    result.reserve(arguments.size());
    bool afterSecretFlag = false;
    for (const QString &argument : arguments) {
        result.append(afterSecretFlag ? QString(RedactionMarker) : redactText(argument));
        afterSecretFlag = isSecretFlagBeforeOrAfter(argument, result.last());
    }
    return result;
}

QVariant redactVariant(const QVariant &value, const QString &key)
{
    if (isSensitiveKey(key))
        return QString(RedactionMarker);
    if (!value.isValid())
        return value;

    switch (value.typeId()) {
    case QMetaType::QString:
        return redactText(value.toString());
    case QMetaType::QStringList:
        return redactArgumentList(value.toStringList());
    case QMetaType::QByteArray:
        return redactText(QString::fromUtf8(value.toByteArray()));
    case QMetaType::QVariantList: {
        QVariantList values = value.toList();
        bool afterSecretFlag = false;
        for (QVariant &element : values) {
            const bool isText = element.typeId() == QMetaType::QString;
            const QString text = isText ? element.toString() : QString();
            element = afterSecretFlag && isText ? QVariant(QString(RedactionMarker))
                                                : redactVariant(element);
            afterSecretFlag = isText && isSecretFlagBeforeOrAfter(text, element.toString());
        }
        return values;
    }
    case QMetaType::QVariantMap: {
        QVariantMap entries = value.toMap();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            it.value() = redactVariant(it.value(), it.key());
        return entries;
    }
    default:
        break;
    }

    // canConvert() only looks at the types (a JSON value holding an array
    // "can" become an object), so the conversion itself decides.
    QJsonObject object;
    if (QMetaType::convert(value.metaType(), value.constData(),
                           QMetaType::fromType<QJsonObject>(), &object))
        return redactJsonObject(object).toVariantMap();
    QJsonArray array;
    if (QMetaType::convert(value.metaType(), value.constData(),
                           QMetaType::fromType<QJsonArray>(), &array))
        return redactJsonArray(array).toVariantList();
    return value;
}

QByteArray redactFileContent(const QString &fileName, const QByteArray &bytes)
{
    // Read and written back in its own encoding.
    if (const std::optional<QStringConverter::Encoding> encoding = utf16Encoding(bytes)) {
        Utf16Decoder decoder(*encoding);
        QByteArray utf8 = decoder.decode(bytes);
        utf8 += decoder.finish();
        Utf16Encoder encoder(*encoding);
        return encoder.encode(redactFileContent(fileName, utf8));
    }
    const QString suffix = fileSuffix(fileName);
    if (suffix == QLatin1StringView("jsonl")) {
        QByteArray result;
        for (qsizetype start = 0; start < bytes.size();) {
            const qsizetype newline = bytes.indexOf('\n', start);
            const qsizetype end = newline < 0 ? bytes.size() : newline + 1;
            result += redactJsonLine(QByteArrayView(bytes).sliced(start, end - start));
            start = end;
        }
        return result;
    }
    if (suffix == QLatin1StringView("json"))
        return redactJsonContent(bytes);
    return redactText(QString::fromUtf8(bytes)).toUtf8();
}

QByteArray redactJsonContent(const QByteArray &bytes)
{
    // Parsed as decoded, so a stray invalid byte does not send a whole
    // document, quoted secrets included, down the text path.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8());
    if (document.isObject())
        return QJsonDocument(redactJsonObject(document.object())).toJson(QJsonDocument::Indented);
    if (document.isArray())
        return QJsonDocument(redactJsonArray(document.array())).toJson(QJsonDocument::Indented);
    const QByteArray text = redactText(QString::fromUtf8(bytes)).toUtf8();
    // The text rules can mend a broken document (a stray quote after
    // "password=" goes with the value); its members are then redacted by key
    // too, or a quoted secret in it would survive.
    const QJsonDocument mended = QJsonDocument::fromJson(text);
    if (mended.isObject() || mended.isArray())
        return redactJsonContent(text);
    return text;
}

} // namespace ql
