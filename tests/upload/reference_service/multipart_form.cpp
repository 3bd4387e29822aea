#include "tests/upload/reference_service/multipart_form.h"

#include <QByteArrayView>

namespace ql::test {

namespace {

// Parameters after the first ';' of a header value: name=value or name="value".
QList<QPair<QByteArray, QByteArray>> headerParameters(const QByteArray &value)
{
    QList<QPair<QByteArray, QByteArray>> out;
    qsizetype i = value.indexOf(';');
    while (i >= 0 && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        const qsizetype equals = value.indexOf('=', i);
        if (equals < 0)
            break;
        const QByteArray name = value.mid(i, equals - i).trimmed().toLower();
        i = equals + 1;
        QByteArray parameter;
        if (i < value.size() && value[i] == '"') {
            ++i;
            while (i < value.size() && value[i] != '"') {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                parameter.append(value[i]);
                ++i;
            }
            ++i;  // closing quote
            const qsizetype next = value.indexOf(';', i);
            i = next;
        } else {
            const qsizetype next = value.indexOf(';', i);
            parameter = value.mid(i, next < 0 ? -1 : next - i).trimmed();
            i = next;
        }
        out.append({name, parameter});
    }
    return out;
}

bool readPartHeaders(const QByteArray &block, FormPart *part)
{
    bool hasDisposition = false;
    for (const QByteArray &line : block.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        const qsizetype colon = trimmed.indexOf(':');
        if (colon < 0)
            return false;
        const QByteArray name = trimmed.left(colon).trimmed().toLower();
        const QByteArray value = trimmed.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            if (!value.toLower().startsWith("form-data"))
                return false;
            hasDisposition = true;
            for (const auto &parameter : headerParameters(value)) {
                if (parameter.first == "name") {
                    part->name = parameter.second;
                } else if (parameter.first == "filename") {
                    part->fileName = parameter.second;
                    part->isFile = true;
                }
            }
        } else if (name == "content-type") {
            part->contentType = value;
        }
    }
    return hasDisposition && !part->name.isEmpty();
}

} // namespace

QByteArray multipartBoundary(const QByteArray &contentType)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return {};
    for (const auto &parameter : headerParameters(contentType)) {
        if (parameter.first == "boundary")
            return parameter.second;
    }
    return {};
}

bool parseMultipartForm(const QByteArray &contentType, const QByteArray &body,
                        QList<FormPart> *parts)
{
    const QByteArray boundary = multipartBoundary(contentType);
    if (boundary.isEmpty())
        return false;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray separator = "\r\n" + delimiter;

    qsizetype pos = body.startsWith(delimiter) ? 0 : body.indexOf(separator);
    if (pos < 0)
        return false;
    pos += pos == 0 ? delimiter.size() : separator.size();

    QList<FormPart> found;
    for (;;) {
        const QByteArrayView rest = QByteArrayView(body).sliced(pos);
        if (rest.startsWith("--")) {
            *parts = found;
            return true;
        }
        if (!rest.startsWith("\r\n"))
            return false;
        pos += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        if (headersEnd < 0)
            return false;
        FormPart part;
        if (!readPartHeaders(body.mid(pos, headersEnd - pos), &part))
            return false;
        pos = headersEnd + 4;
        const qsizetype next = body.indexOf(separator, pos);
        if (next < 0)
            return false;
        part.data = body.mid(pos, next - pos);
        found.append(part);
        pos = next + separator.size();
    }
}

} // namespace ql::test
