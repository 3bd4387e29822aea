// Redaction of one file's content: applying it twice changes nothing more; a
// redacted JSON file is still JSON of the same shape, and every value under a
// sensitive key is the marker.
#include "crashhelper/bundle/redaction.h"
#include "fuzz/fuzz_support.h"

#include <QJsonDocument>
#include <QMap>
#include <QStringDecoder>

using namespace ql;

namespace {

const QJsonValue kMarker{QString(RedactionMarker)};

QMap<QString, QJsonValue> membersOf(const QJsonObject &object)
{
    QMap<QString, QJsonValue> members;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        members.insert(it.key(), it.value());
    return members;
}

void checkShape(const QJsonValue &before, const QJsonValue &after, const QString &key)
{
    if (isSensitiveKey(key)) {
        QL_FUZZ_CHECK(after == kMarker, key + QStringLiteral(" kept ") + fuzz::jsonText(after));
        return;
    }
    QL_FUZZ_CHECK(before.type() == after.type(),
                  fuzz::jsonText(before) + QStringLiteral(" -> ") + fuzz::jsonText(after));
    if (before.isObject()) {
        // Compared through maps built by walking each object: Qt 6.4 may order
        // keys outside the BMP differently in an object built by the parser and
        // one built by insertions, and its lookup by key then misses members
        // that are there.
        const QMap<QString, QJsonValue> a = membersOf(before.toObject());
        const QMap<QString, QJsonValue> b = membersOf(after.toObject());
        QL_FUZZ_CHECK(a.keys() == b.keys(),
                      fuzz::jsonText(before) + QStringLiteral("\n--- became ---\n") + fuzz::jsonText(after));
        for (auto it = a.constBegin(); it != a.constEnd(); ++it)
            checkShape(it.value(), b.value(it.key()), it.key());
    } else if (before.isArray()) {
        const QJsonArray a = before.toArray();
        const QJsonArray b = after.toArray();
        QL_FUZZ_CHECK(a.size() == b.size(), fuzz::jsonText(before));
        for (qsizetype i = 0; i < a.size(); ++i)
            checkShape(a.at(i), b.at(i), QString());
    } else if (!before.isString()) {
        // Numbers, booleans and null are never rewritten.
        QL_FUZZ_CHECK(before == after, fuzz::jsonText(before) + QStringLiteral(" -> ")
                                           + fuzz::jsonText(after));
    }
}

QJsonValue documentValue(const QJsonDocument &document)
{
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

bool keepsByteOrderMark(const QByteArray &output)
{
    for (const auto encoding : {QStringConverter::Utf16LE, QStringConverter::Utf16BE}) {
        const QByteArray mark = encoding == QStringConverter::Utf16LE ? QByteArray("\xFF\xFE")
                                                                      : QByteArray("\xFE\xFF");
        if (output.startsWith(mark)) {
            QStringDecoder decoder(encoding);
            return QString(decoder.decode(output)).contains(QChar(0xFEFF));
        }
    }
    return output.contains("\xEF\xBB\xBF");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const QString names[] = {QStringLiteral("settings.json"), QStringLiteral("crash.log"),
                                    QStringLiteral("breadcrumbs.jsonl"),
                                    QStringLiteral("State.JSON")};
    const QString name = names[data[0] % 4];
    // A view of the fuzzer's buffer: a read past the input's end is caught.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const QJsonDocument input = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8());
    const bool isJsonName = name.endsWith(QLatin1StringView("json"), Qt::CaseInsensitive);
    const bool redactedByKey = isJsonName && (input.isObject() || input.isArray());

    const QByteArray once = redactFileContent(name, bytes);
    const QByteArray twice = redactFileContent(name, once);
    // A second pass changes nothing, a broken document mended by the text
    // rules included (its members are then redacted by key in the first pass).
    // A byte order mark left inside the text (behind a UTF-16 file's own, or
    // at a JSON line's start) is dropped by the next decoding, as the unit
    // properties allow too.
    QL_FUZZ_CHECK(once == twice || keepsByteOrderMark(once),
                  QString::fromUtf8(once.toHex(' ')) + QStringLiteral("\n--- then ---\n")
                          + QString::fromUtf8(twice.toHex(' ')));

    if (redactedByKey) {
        QJsonParseError error;
        const QJsonDocument output = QJsonDocument::fromJson(once, &error);
        QL_FUZZ_CHECK(error.error == QJsonParseError::NoError, error.errorString());
        checkShape(documentValue(input), documentValue(output), QString());
    }

    // The value form agrees with the file form, whatever the value.
    if (input.isObject() || input.isArray()) {
        const QJsonValue value = documentValue(input);
        const QJsonValue redacted = redactJsonValue(value);
        QL_FUZZ_CHECK(redactJsonValue(redacted) == redacted, fuzz::jsonText(redacted));
        checkShape(value, redacted, QString());
    }
    return 0;
}
