// Frame texts and the fingerprint: normalising is idempotent, the frame limit
// holds, and the fingerprint always has the "ql2-" + 16 hex digit form.
#include "crashhelper/analysis/frames.h"
#include "fuzz/fuzz_support.h"

#include <QJsonDocument>
#include <QRegularExpression>

using namespace ql;

namespace {

void checkNormalized(const QString &text)
{
    const QString once = normalizeFrame(text);
    QL_FUZZ_CHECK(normalizeFrame(once) == once, text + QStringLiteral(" -> ") + once);
    QL_FUZZ_CHECK(once.trimmed() == once, once);
}

void checkFingerprint(const QJsonObject &metadata)
{
    static const QRegularExpression form(QStringLiteral("^ql2-[0-9a-f]{16}$"));
    const QString fingerprint = computeFingerprint(metadata);
    QL_FUZZ_CHECK(form.match(fingerprint).hasMatch(), fingerprint);
    QL_FUZZ_CHECK(computeFingerprint(metadata) == fingerprint, fingerprint);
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
    // First byte: the frame limit, from -8 to 247.
    const int limit = int(data[0]) - 8;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QJsonObject metadata;
    QJsonArray frames;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        metadata = document.object();
        frames = metadata.value(QLatin1StringView("topFrames")).toArray();
    } else if (document.isArray()) {
        frames = document.array();
        metadata.insert(QStringLiteral("topFrames"), frames);
    } else {
        // Plain text: one frame per line, as a crash log lists them.
        const QString text = QString::fromUtf8(bytes);
        for (const QString &line : text.split(QLatin1Char('\n')))
            frames.append(line);
        metadata.insert(QStringLiteral("topFrames"), frames);
        metadata.insert(QStringLiteral("faultingModule"), text.section(QLatin1Char('\n'), 0, 0));
    }

    for (const QJsonValue &entry : frames) {
        const QString described = describeFrame(entry);
        checkNormalized(described);
        if (entry.isString())
            QL_FUZZ_CHECK(described == entry.toString(), described);
        else if (!entry.isObject())
            QL_FUZZ_CHECK(described.isEmpty(), described);
        const QString name = frameFileName(described);
        QL_FUZZ_CHECK(frameFileName(name) == name, name);
        QL_FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')), name);
    }

    const QJsonArray normalized = normalizedTopFrames(frames, limit);
    QL_FUZZ_CHECK(normalized.size() <= qMax(1, limit), QString::number(normalized.size()));
    QL_FUZZ_CHECK(normalized.size() <= frames.size(), QString::number(normalized.size()));
    for (const QJsonValue &entry : normalized) {
        QL_FUZZ_CHECK(entry.isString() && !entry.toString().isEmpty(), fuzz::jsonText(entry));
        QL_FUZZ_CHECK(normalizeFrame(entry.toString()) == entry.toString(), entry.toString());
    }
    // Normalised frames are a fixed point, and a larger limit only adds frames.
    QL_FUZZ_CHECK(normalizedTopFrames(normalized, limit) == normalized, fuzz::jsonText(normalized));
    const QJsonArray more = normalizedTopFrames(frames, qMax(1, limit) + 1);
    for (qsizetype i = 0; i < normalized.size(); ++i)
        QL_FUZZ_CHECK(more.at(i) == normalized.at(i), fuzz::jsonText(more));

    checkFingerprint(metadata);
    // Line numbers do not change the fingerprint.
    QJsonObject shifted = metadata;
    QJsonArray renumbered;
    for (const QJsonValue &entry : normalized)
        renumbered.append(entry.toString().replace(QStringLiteral(":?)"), QStringLiteral(":42)")));
    {
        shifted.insert(QStringLiteral("topFrames"), normalized);
        QJsonObject renumberedMetadata = metadata;
        renumberedMetadata.insert(QStringLiteral("topFrames"), renumbered);
        QL_FUZZ_CHECK(computeFingerprint(shifted) == computeFingerprint(renumberedMetadata),
                      fuzz::jsonText(renumbered));
    }
    return 0;
}
