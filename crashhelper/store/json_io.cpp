#include "crashhelper/store/json_io.h"

#include "shared/appdata/file_safety.h"
#include "shared/appdata/iso_time.h"
#include "crashhelper/store/json_text.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>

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

QJsonValue readJsonMember(const QString &path, const QString &key, qsizetype chunkBytes)
{
    // Read in pieces rather than whole or mapped: a buffer of tens of MiB
    // costs more to fault in than the scan itself, and a mapped file truncated
    // by another process would kill the helper with SIGBUS.
    if (!isPlainFile(path))
        return QJsonValue(QJsonValue::Undefined);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonValue(QJsonValue::Undefined);
    return readJsonMember(file, key, chunkBytes);
}

namespace {

// The last ASCII byte after the first, where a piece of UTF-8 can be cut so
// that each side decodes as it would within the whole (a decoder's state
// ends at an ASCII byte); 0 when there is none.
qsizetype lastCutBeforeAscii(QByteArrayView bytes)
{
    for (qsizetype i = bytes.size() - 1; i > 0; --i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80)
            return i;
    }
    return 0;
}

// Keeps the last `size` bytes, moved to the front by hand: the buffer stays
// the same, where a removal from the front has the next growth reallocate it
// (and fault in fresh pages of memory).
void keepLast(QByteArray &bytes, qsizetype size)
{
    if (bytes.size() <= size)
        return;
    std::memmove(bytes.data(), bytes.constData() + bytes.size() - size, size_t(size));
    bytes.resize(size);
}

} // namespace

bool writeIndentedJsonWithStreamedText(QIODevice &out, const QJsonObject &object,
                                       const QString &key, QIODevice &source,
                                       qsizetype keptEndBytes, StreamedText *text,
                                       qsizetype chunkBytes)
{
    // The framework's writer, and every copy of a JSON object holding the
    // text, are slow on a text of tens of MiB: the member is written as an
    // empty text and its literal put in place while the source is read.
    QJsonObject shell = object;
    shell.insert(key, QString());
    const QByteArray skeleton = QJsonDocument(shell).toJson(QJsonDocument::Indented);

    // Top-level members sit on lines indented by four blanks, deeper ones by
    // more, and a newline inside a text is escaped: the marker is unique.
    QByteArray marker("\n    ");
    appendJsonString(marker, key);
    marker += ": \"\"";
    const qsizetype at = skeleton.indexOf(marker) + marker.size() - 1;

    auto write = [&out](QByteArrayView bytes) {
        return out.write(bytes.data(), bytes.size()) == bytes.size();
    };
    if (!write(QByteArrayView(skeleton).first(at)))
        return false;

    *text = {};
    const qsizetype chunk = std::max<qsizetype>(chunkBytes, 1);
    if (keptEndBytes > 0)
        text->end.reserve(2 * keptEndBytes);
    QByteArray pending; // read, carriage returns dropped, not yet written
    QByteArray escaped;
    bool ended = false;
    while (!ended) {
        const qsizetype kept = pending.size();
        pending.resize(kept + chunk);
        const qint64 read = source.read(pending.data() + kept, chunk);
        // A read error ends the text, as a whole read would have.
        ended = read <= 0;
        pending.resize(kept + std::max<qint64>(read, 0));
        if (!ended && pending.indexOf('\r', kept) >= 0) {
            const qsizetype dropped = std::remove(pending.begin() + kept, pending.end(), '\r')
                - pending.begin();
            pending.resize(dropped);
        }
        const qsizetype cut = ended ? pending.size() : lastCutBeforeAscii(pending);
        if (cut == 0)
            continue;
        const QByteArrayView ready = QByteArrayView(pending).first(cut);
        escaped.resize(0);
        appendJsonUtf8Body(escaped, ready);
        if (!write(escaped))
            return false;
        text->size += cut;
        if (keptEndBytes > 0) {
            keepLast(text->end, keptEndBytes);
            text->end.append(ready.last(std::min(cut, keptEndBytes)));
        }
        keepLast(pending, pending.size() - cut);
    }
    keepLast(text->end, keptEndBytes);
    return write(QByteArrayView(skeleton).sliced(at));
}

bool writeJsonAtomically(const QString &path, const QJsonObject &object, QString *errorText)
{
    return writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Indented),
                               errorText);
}

bool writeJsonAtomicallyInside(const QString &folder, const QString &path,
                               const QJsonObject &object, QString *errorText)
{
    return writeFileAtomicallyInside(folder, path,
                                     QJsonDocument(object).toJson(QJsonDocument::Indented),
                                     errorText);
}

QString isoTimestampUtc(const QDateTime &moment)
{
    return isoUtcText(moment);
}

QString currentIsoTimestampUtc()
{
    return isoTimestampUtc(QDateTime::currentDateTimeUtc());
}

} // namespace ql
