#include "fuzz/fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace ql::fuzz {

void fail(const char *condition, const char *file, int line, const QString &detail)
{
    std::fprintf(stderr, "\nProperty failed at %s:%d: %s\n%s\n", file, line, condition,
                 detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

void silenceQtMessages()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

QList<QByteArray> splitInput(const uint8_t *data, size_t size, int count)
{
    static const QByteArray separator("\n=====\n");
    // Views of the fuzzer's own buffer, which is exactly as long as the input:
    // a read past a part's end is caught, and nothing is copied.
    const char *bytes = reinterpret_cast<const char *>(data);
    const QByteArrayView all(bytes, qsizetype(size));
    QList<QByteArray> parts;
    qsizetype from = 0;
    while (parts.size() < count - 1) {
        const qsizetype at = all.indexOf(separator, from);
        if (at < 0)
            break;
        parts.append(QByteArray::fromRawData(bytes + from, at - from));
        from = at + separator.size();
    }
    parts.append(QByteArray::fromRawData(bytes + from, qsizetype(size) - from));
    while (parts.size() < count)
        parts.append(QByteArray());
    return parts;
}

QString scratchFolder()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ql-fuzz-XXXXXX"));
    return folder.path();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("writeFile", __FILE__, __LINE__, path);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("readFile", __FILE__, __LINE__, path);
    return file.readAll();
}

QString jsonText(const QJsonValue &value)
{
    // Wrapped in an array so scalars serialise too.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

} // namespace ql::fuzz
