// Frame texts and the fingerprint: normalising is idempotent, the list keeps
// the first `limit` non-empty normalised frames in order, and the fingerprint
// always has the "ql2-" + 16 hex digit form and ignores line numbers. Each
// entry is normalised once and the list operations are checked against that.
#include "crashhelper/analysis/frames.h"
#include "fuzz/fuzz_support.h"

#include <QJsonDocument>

using namespace ql;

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
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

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

    // Each entry described and normalised once; every list property below is
    // checked against these.
    QJsonArray expected;
    const int wanted = qMax(1, limit);
    for (const QJsonValue &entry : frames) {
        const QString described = describeFrame(entry);
        if (entry.isString())
            QL_FUZZ_CHECK(described == entry.toString(), described);
        else if (!entry.isObject())
            QL_FUZZ_CHECK(described.isEmpty(), described);
        const QString name = frameFileName(described);
        QL_FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')), name);
        QL_FUZZ_CHECK(frameFileName(name) == name, name);
        const QString once = normalizeFrame(described);
        QL_FUZZ_CHECK(once.trimmed() == once, once);
        if (once.isEmpty() || expected.size() >= wanted)
            continue;
        // Normalised text is a fixed point.
        QL_FUZZ_CHECK(normalizeFrame(once) == once, described + QStringLiteral(" -> ") + once);
        expected.append(once);
    }

    // The list keeps the first `limit` non-empty normalised frames, in order.
    const QJsonArray normalized = normalizedTopFrames(frames, limit);
    QL_FUZZ_CHECK(normalized == expected,
                  fuzz::jsonText(normalized) + QStringLiteral(" instead of ") + fuzz::jsonText(expected));

    const QString fingerprint = computeFingerprint(metadata);
    QL_FUZZ_CHECK(fuzz::wellFormedFingerprint(fingerprint), fingerprint);
    // Line numbers do not change the fingerprint. Without a line number in
    // the list both sides would be the same object: nothing to compare.
    QJsonArray renumbered;
    bool anyLine = false;
    for (const QJsonValue &entry : normalized) {
        QString text = entry.toString();
        anyLine = anyLine || text.contains(QLatin1StringView(":?)"));
        renumbered.append(text.replace(QLatin1StringView(":?)"), QLatin1StringView(":42)")));
    }
    if (anyLine) {
        QJsonObject shifted = metadata;
        shifted.insert(QStringLiteral("topFrames"), normalized);
        QJsonObject renumberedMetadata = metadata;
        renumberedMetadata.insert(QStringLiteral("topFrames"), renumbered);
        QL_FUZZ_CHECK(computeFingerprint(shifted) == computeFingerprint(renumberedMetadata),
                      fuzz::jsonText(renumbered));
    }
    return 0;
}
