#pragma once

#include <QtGlobal>

// Word-at-a-time tests shared by the JSON writer's spelling and the tokenizer.
namespace ql::json_detail {

inline constexpr quint64 kOnes = 0x0101010101010101ULL;
inline constexpr quint64 kHighs = 0x8080808080808080ULL;

// Whether none of eight bytes is a control, a quote or a backslash, and,
// unless `highAllowed`, none has its high bit set. The byte-wise tests are
// exact for the word as a whole (a borrow starts only at a byte that hits).
inline bool isPlainWord(quint64 w, bool highAllowed)
{
    const auto zeroByte = [](quint64 x) { return (x - kOnes) & ~x & kHighs; };
    const quint64 control = (w - kOnes * 0x20) & ~w & kHighs;
    const quint64 high = highAllowed ? 0 : (w & kHighs);
    return (high | control | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\'))) == 0;
}

} // namespace ql::json_detail
