#pragma once

#include <QByteArray>
#include <QList>

namespace ql::test {

// One part of a multipart/form-data body, as it arrived.
struct FormPart {
    QByteArray name;
    QByteArray fileName;  // empty when the part carried no filename parameter
    bool isFile = false;
    QByteArray contentType;
    QByteArray data;
};

// The boundary parameter of a multipart Content-Type header; empty when missing.
QByteArray multipartBoundary(const QByteArray &contentType);

// Splits a multipart/form-data body into its parts, in order. False when the
// body does not follow the framing of the boundary.
bool parseMultipartForm(const QByteArray &contentType, const QByteArray &body,
                        QList<FormPart> *parts);

} // namespace ql::test
