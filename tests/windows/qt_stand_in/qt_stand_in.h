/*
 * Provides small value types for UTF-16 text, Latin-1 views, string lists, paths and environment
 * access, built on the standard library. QString wraps a std::u16string: most members copy,
 * lower-case or slice it and return a new value, while append, replace, chop and truncate change
 * it in place. Case-insensitive matching lower-cases both sides with ASCII-only mapping before
 * comparing. QStringList is a vector of QString with signed sizes, and QDir works on paths that
 * use '/' internally.
 */
#pragma once

// The few Qt types the platform layer and the crash-identifier rules use,
// enough to build them for Windows without a Windows build of Qt. Text is
// UTF-16 as in Qt; only what those sources call is here.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

using qint32 = std::int32_t;
using quint32 = std::uint32_t;
using qint64 = std::int64_t;
using quint64 = std::uint64_t;
using qsizetype = std::ptrdiff_t;

// When the two values are equal, a is returned. The result is a reference, so it must not outlive
// temporaries passed in.
template <typename T> constexpr const T &qMin(const T &a, const T &b) { return b < a ? b : a; }
template <typename T> constexpr const T &qMax(const T &a, const T &b) { return a < b ? b : a; }

namespace Qt {
enum CaseSensitivity { CaseInsensitive, CaseSensitive };
}

class QChar
{
public:
    constexpr QChar() = default;
    constexpr QChar(char16_t c) : m_c(c) {}
    constexpr explicit QChar(char c) : m_c(static_cast<unsigned char>(c)) {}
    constexpr char16_t unicode() const { return m_c; }
    constexpr bool isSpace() const
    {
        // The range from tab to carriage return covers tab, line feed, vertical tab, form feed and
        // carriage return.
        return m_c == u' ' || (m_c >= u'\t' && m_c <= u'\r') || m_c == 0x85 || m_c == 0xA0
            || m_c == 0x1680 || (m_c >= 0x2000 && m_c <= 0x200A) || m_c == 0x2028
            || m_c == 0x2029 || m_c == 0x202F || m_c == 0x205F || m_c == 0x3000;
    }
    constexpr bool isDigit() const { return m_c >= u'0' && m_c <= u'9'; }
    constexpr bool isLetter() const
    {
        // ASCII letters count, and so does every code unit at or above 0xC0, with no further
        // check.
        return (m_c >= u'a' && m_c <= u'z') || (m_c >= u'A' && m_c <= u'Z') || m_c >= 0xC0;
    }
    // Only ASCII letters change, by the fixed distance of 32 between the cases; every other code
    // unit is returned as is.
    constexpr QChar toUpper() const { return m_c >= u'a' && m_c <= u'z' ? QChar(char16_t(m_c - 32)) : *this; }
    constexpr QChar toLower() const { return m_c >= u'A' && m_c <= u'Z' ? QChar(char16_t(m_c + 32)) : *this; }
    friend constexpr bool operator==(QChar a, QChar b) { return a.m_c == b.m_c; }
    friend constexpr bool operator!=(QChar a, QChar b) { return a.m_c != b.m_c; }
    friend constexpr bool operator<(QChar a, QChar b) { return a.m_c < b.m_c; }
    friend constexpr bool operator<=(QChar a, QChar b) { return a.m_c <= b.m_c; }
    friend constexpr bool operator>(QChar a, QChar b) { return a.m_c > b.m_c; }
    friend constexpr bool operator>=(QChar a, QChar b) { return a.m_c >= b.m_c; }

private:
    char16_t m_c = 0;
};

class QLatin1Char
{
public:
    constexpr explicit QLatin1Char(char c) : m_c(c) {}
    constexpr operator QChar() const { return QChar(char16_t(static_cast<unsigned char>(m_c))); }
    constexpr char toLatin1() const { return m_c; }
    constexpr char16_t unicode() const { return static_cast<unsigned char>(m_c); }

private:
    char m_c;
};

class QLatin1StringView
{
public:
    // The length is counted once, here, up to the NUL. The view keeps only the pointer, so the
    // text must outlive it.
    constexpr explicit QLatin1StringView(const char *text) : m_text(text), m_size(length(text)) {}
    constexpr const char *data() const { return m_text; }
    constexpr qsizetype size() const { return m_size; }

private:
    static constexpr qsizetype length(const char *t)
    {
        qsizetype n = 0;
        while (t[n])
            ++n;
        return n;
    }
    const char *m_text;
    qsizetype m_size;
};
using QLatin1String = QLatin1StringView;

class QString
{
public:
    QString() = default;
    QString(const char16_t *text) : m_s(text) {}
    QString(const char16_t *text, qsizetype size) : m_s(text, size_t(size)) {}
    QString(QChar c) : m_s(1, c.unicode()) {}
    QString(qsizetype count, QChar c) : m_s(size_t(count), c.unicode()) {}
    QString(QLatin1StringView text)
    {
        for (qsizetype i = 0; i < text.size(); ++i)
            m_s.push_back(static_cast<unsigned char>(text.data()[i]));
    }

    static QString fromLatin1(const char *text) { return QString(QLatin1StringView(text)); }
    static QString fromUtf8(const char *text);
    static QString fromStdU16String(const std::u16string &s) { QString out; out.m_s = s; return out; }
    static QString fromWCharArray(const wchar_t *text, qsizetype size = -1)
    {
        QString out;
        // A negative size means "count to the terminator". Size is pre-incremented from -1, so for
        // "ab" the loop tests text[0], text[1] and text[2] and leaves size at 2.
        if (size < 0)
            while (text[++size]) {}
        for (qsizetype i = 0; i < size; ++i)
            out.m_s.push_back(char16_t(text[i]));
        return out;
    }
    std::u16string toStdU16String() const { return m_s; }
    std::string toUtf8() const;

    const char16_t *utf16() const { return m_s.c_str(); }
    qsizetype size() const { return qsizetype(m_s.size()); }
    qsizetype length() const { return size(); }
    bool isEmpty() const { return m_s.empty(); }
    // There is no separate null state: an empty string reports as null.
    bool isNull() const { return m_s.empty(); }
    void reserve(qsizetype n) { m_s.reserve(size_t(n)); }
    void clear() { m_s.clear(); }
    // A count at or above size() empties the string.
    void chop(qsizetype n) { m_s.resize(n >= size() ? 0 : size_t(size() - n)); }
    // Only shrinks. A negative length is clamped to zero, and a length at or past the end leaves
    // the text unchanged.
    void truncate(qsizetype n) { if (n < size()) m_s.resize(size_t(qMax<qsizetype>(0, n))); }

    // There is no bounds check, so i must lie in [0, size()).
    QChar at(qsizetype i) const { return QChar(m_s[size_t(i)]); }
    QChar operator[](qsizetype i) const { return at(i); }
    QChar front() const { return at(0); }
    QChar back() const { return at(size() - 1); }
    // Deleted, so any call to first() fails to compile.
    QChar first() const = delete;

    // Iteration yields QChar values, as a range-for over a QString does.
    class const_iterator
    {
    public:
        explicit const_iterator(std::u16string::const_iterator it) : m_it(it) {}
        QChar operator*() const { return QChar(*m_it); }
        const_iterator &operator++() { ++m_it; return *this; }
        bool operator!=(const const_iterator &o) const { return m_it != o.m_it; }
        bool operator==(const const_iterator &o) const { return m_it == o.m_it; }

    private:
        std::u16string::const_iterator m_it;
    };
    const_iterator begin() const { return const_iterator(m_s.begin()); }
    const_iterator end() const { return const_iterator(m_s.end()); }

    QString &append(const QString &s) { m_s += s.m_s; return *this; }
    QString &append(QChar c) { m_s.push_back(c.unicode()); return *this; }
    QString &append(QLatin1Char c) { return append(QChar(c)); }
    QString &append(QLatin1StringView s) { return append(QString(s)); }
    QString &prepend(const QString &s) { m_s.insert(0, s.m_s); return *this; }
    QString &operator+=(const QString &s) { return append(s); }
    QString &operator+=(QChar c) { return append(c); }
    QString &operator+=(QLatin1Char c) { return append(c); }
    QString &operator+=(QLatin1StringView s) { return append(s); }

    QString mid(qsizetype pos, qsizetype n = -1) const
    {
        // A start outside the text gives an empty result. A negative n takes everything to the
        // end, and an n past the end is clamped by substr. For example, "hello".mid(1,3) is "ell".
        if (pos < 0 || pos >= size())
            return {};
        return fromStdU16String(m_s.substr(size_t(pos), n < 0 ? std::u16string::npos : size_t(n)));
    }
    // A negative n returns the whole string.
    QString left(qsizetype n) const { return n < 0 ? *this : mid(0, n); }
    // right(0) asks mid for position size(), which returns empty.
    QString right(qsizetype n) const { return n >= size() ? *this : mid(size() - n); }
    QString sliced(qsizetype pos) const { return mid(pos); }
    QString sliced(qsizetype pos, qsizetype n) const { return mid(pos, n); }
    // The last n units are dropped. An n of at least size() gives an empty string through left's
    // negative or zero length.
    QString chopped(qsizetype n) const { return left(size() - n); }

    qsizetype indexOf(const QString &s, qsizetype from = 0,
                      Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        // Both sides are lower-cased with ASCII-only mapping before an exact search.
        const QString hay = cs == Qt::CaseSensitive ? *this : toLower();
        const QString needle = cs == Qt::CaseSensitive ? s : s.toLower();
        // A negative start is treated as 0. A start past the end finds nothing and returns -1.
        const size_t at = hay.m_s.find(needle.m_s, size_t(qMax<qsizetype>(0, from)));
        return at == std::u16string::npos ? -1 : qsizetype(at);
    }
    qsizetype indexOf(QChar c, qsizetype from = 0, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return indexOf(QString(c), from, cs);
    }
    qsizetype indexOf(QLatin1Char c, qsizetype from = 0) const { return indexOf(QChar(c), from); }
    qsizetype indexOf(QLatin1StringView s, qsizetype from = 0,
                      Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return indexOf(QString(s), from, cs);
    }
    qsizetype lastIndexOf(QChar c) const
    {
        // Always case-sensitive, searching back from the last unit.
        const size_t at = m_s.rfind(c.unicode());
        return at == std::u16string::npos ? -1 : qsizetype(at);
    }
    qsizetype lastIndexOf(QLatin1Char c) const { return lastIndexOf(QChar(c)); }
    template <typename T>
    bool contains(const T &s, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        // The call forwards to whichever indexOf overload accepts T together with a case flag.
        return indexOf(s, 0, cs) >= 0;
    }
    bool contains(QLatin1Char c) const { return indexOf(QChar(c)) >= 0; }

    bool startsWith(const QString &s, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        // The prefix is compared through compare(), so an empty s always matches.
        return size() >= s.size() && left(s.size()).compare(s, cs) == 0;
    }
    bool startsWith(QLatin1StringView s, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return startsWith(QString(s), cs);
    }
    bool startsWith(QChar c) const { return !isEmpty() && at(0) == c; }
    bool startsWith(QLatin1Char c) const { return startsWith(QChar(c)); }
    bool endsWith(const QString &s, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return size() >= s.size() && right(s.size()).compare(s, cs) == 0;
    }
    bool endsWith(QLatin1StringView s, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return endsWith(QString(s), cs);
    }
    bool endsWith(QChar c) const { return !isEmpty() && back() == c; }
    bool endsWith(QLatin1Char c) const { return endsWith(QChar(c)); }

    int compare(const QString &o, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        const QString a = cs == Qt::CaseSensitive ? *this : toLower();
        const QString b = cs == Qt::CaseSensitive ? o : o.toLower();
        // The sign follows std::u16string ordering by raw code unit value; only the sign is
        // meaningful.
        return a.m_s.compare(b.m_s);
    }
    int compare(QLatin1StringView o, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return compare(QString(o), cs);
    }
    static int compare(const QString &a, const QString &b, Qt::CaseSensitivity cs = Qt::CaseSensitive)
    {
        return a.compare(b, cs);
    }

    // ASCII case mapping is all the callers here need.
    QString toUpper() const { QString o = *this; for (auto &c : o.m_s) c = QChar(c).toUpper().unicode(); return o; }
    QString toLower() const { QString o = *this; for (auto &c : o.m_s) c = QChar(c).toLower().unicode(); return o; }
    QString trimmed() const
    {
        qsizetype b = 0, e = size();
        // Both ends are trimmed with isSpace. An all-space string ends with b at size(), so mid
        // returns empty.
        while (b < e && at(b).isSpace())
            ++b;
        while (e > b && at(e - 1).isSpace())
            --e;
        return mid(b, e - b);
    }
    // Each match is replaced, and inserted text is not searched again. For example, replacing 'a'
    // by "aa" in "ab" gives "aab" after one pass.
    QString &replace(QChar before, const QString &after)
    {
        std::u16string out;
        for (char16_t c : m_s) {
            if (c == before.unicode())
                out += after.m_s;
            else
                out.push_back(c);
        }
        m_s = out;
        return *this;
    }
    QString &replace(QLatin1Char before, const QString &after) { return replace(QChar(before), after); }
    QString &replace(QChar before, QChar after)
    {
        // Replaces in place, unit for unit, so the length never changes.
        std::replace(m_s.begin(), m_s.end(), before.unicode(), after.unicode());
        return *this;
    }
    // Fields between `separator`s, from `start` to `end` (negative: from the end).
    QString section(QChar separator, qsizetype start, qsizetype end = -1) const
    {
        // Starts with one field, so an empty string or one with no separator yields a single
        // field.
        std::vector<QString> fields(1);
        for (const QChar c : *this) {
            if (c == separator)
                fields.emplace_back();
            else
                fields.back().append(c);
        }
        const qsizetype count = qsizetype(fields.size());
        if (start < 0)
            start += count;
        if (end < 0)
            end += count;
        // After adjusting, "a/b/c" with start 1 and end -1 has count 3 and end 2, giving "b/c". A
        // start of -1 gives "c". Starts that are still out of range, or an end before the start,
        // give empty.
        if (start < 0 || start >= count || end < start)
            return {};
        QString out;
        // An end past the last field is clamped to it, and the separators between the chosen
        // fields are put back.
        for (qsizetype i = start; i <= qMin(end, count - 1); ++i) {
            if (i > start)
                out.append(separator);
            out.append(fields[size_t(i)]);
        }
        return out;
    }
    QString section(QLatin1Char separator, qsizetype start, qsizetype end = -1) const
    {
        return section(QChar(separator), start, end);
    }
    // A count of zero or less gives an empty string.
    QString repeated(qsizetype n) const { QString o; while (n-- > 0) o.append(*this); return o; }

    // One pass over the text: the lowest-numbered "%n" markers take the
    // arguments in order, so a marker inside an argument stays as written.
    template <typename... Args>
    QString arg(const QString &first, const Args &...rest) const
    {
        // Each further argument is turned into a QString through a constructor, so QChar,
        // QLatin1StringView and char16_t literals are accepted alongside QString.
        return multiArg({first, QString(rest)...});
    }
    // The number is written in decimal with a leading '-' when negative. For example, arg(42) on
    // "id %1" gives "id 42".
    QString arg(qint64 n) const { return arg(fromStdU16String(toU16(std::to_string(n)))); }
    QString arg(int n) const { return arg(qint64(n)); }

    friend bool operator==(const QString &a, const QString &b) { return a.m_s == b.m_s; }
    friend bool operator!=(const QString &a, const QString &b) { return a.m_s != b.m_s; }
    // Ordering is by raw code unit, so every uppercase ASCII letter sorts before every lowercase
    // one.
    friend bool operator<(const QString &a, const QString &b) { return a.m_s < b.m_s; }
    friend bool operator==(const QString &a, QLatin1StringView b) { return a == QString(b); }
    friend bool operator!=(const QString &a, QLatin1StringView b) { return !(a == QString(b)); }
    friend bool operator==(QLatin1StringView a, const QString &b) { return QString(a) == b; }
    friend bool operator!=(QLatin1StringView a, const QString &b) { return !(QString(a) == b); }

    // The left operand is taken by value, so appending changes only the copy that is returned.
    friend QString operator+(QString a, const QString &b) { return a.append(b); }
    friend QString operator+(QString a, QChar b) { return a.append(b); }
    friend QString operator+(QString a, QLatin1Char b) { return a.append(b); }
    friend QString operator+(QString a, QLatin1StringView b) { return a.append(b); }
    friend QString operator+(QChar a, const QString &b) { return QString(a).append(b); }
    friend QString operator+(QLatin1Char a, const QString &b) { return QString(QChar(a)).append(b); }
    friend QString operator+(QLatin1StringView a, const QString &b) { return QString(a).append(b); }
    friend QString operator+(QString a, const char16_t *b) { return a.append(QString(b)); }
    friend QString operator+(const char16_t *a, const QString &b) { return QString(a).append(b); }

private:
    // Widens byte for byte, which suits only ASCII input such as std::to_string output.
    static std::u16string toU16(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }
    QString multiArg(std::initializer_list<QString> args) const;

    std::u16string m_s;
};

// Joins the argument with an empty UTF-16 literal, turning it into a char16_t literal. The
// argument must therefore be a string literal.
#define QStringLiteral(text) QString(u"" text)

// A std::vector of QString whose size and count are signed qsizetype values.
class QStringList : public std::vector<QString>
{
public:
    using std::vector<QString>::vector;
    QStringList(std::initializer_list<QString> items) : std::vector<QString>(items) {}
    qsizetype size() const { return qsizetype(std::vector<QString>::size()); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return empty(); }
    const QString &at(qsizetype i) const { return (*this)[size_t(i)]; }
    // An index outside the list yields an empty string instead of failing.
    QString value(qsizetype i) const { return i >= 0 && i < size() ? at(i) : QString(); }
    void append(const QString &s) { push_back(s); }
    QStringList &operator<<(const QString &s) { push_back(s); return *this; }
    bool contains(const QString &s, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        // Each item is matched by QString::compare, so the case flag follows that ASCII-only rule.
        for (const QString &item : *this)
            if (item.compare(s, cs) == 0)
                return true;
        return false;
    }
    QString join(const QString &separator) const
    {
        QString out;
        for (qsizetype i = 0; i < size(); ++i) {
            // The separator goes only between items: an empty list gives "", and a single item is
            // returned without one.
            if (i)
                out.append(separator);
            out.append(at(i));
        }
        return out;
    }
    friend QStringList operator+(QStringList a, const QStringList &b)
    {
        // Appends b's items after a copy of a, keeping both orders and any duplicates.
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

// Read from the process's wide environment, as Qt does on Windows.
QString qEnvironmentVariable(const char *name);
QString qEnvironmentVariable(const char *name, const QString &defaultValue);
bool qEnvironmentVariableIsSet(const char *name);
bool qEnvironmentVariableIsEmpty(const char *name);

class QDir
{
public:
    // The path is taken by value, so only the returned copy is rewritten.
    static QString toNativeSeparators(QString path) { return path.replace(QLatin1Char('/'), QLatin1Char('\\')); }
    static QString fromNativeSeparators(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }
    // Windows rules: a drive letter with a separator after it, or a UNC path.
    static bool isAbsolutePath(const QString &path)
    {
        // Backslashes are normalised first. "C:\x" and "\\host\share" count as absolute, while
        // "C:x" and "/x" do not.
        const QString p = fromNativeSeparators(path);
        if (p.startsWith(QStringLiteral("//")))
            return true;
        return p.size() >= 3 && p.at(0).isLetter() && p.at(1) == QLatin1Char(':') && p.at(2) == QLatin1Char('/');
    }
    static bool isRelativePath(const QString &path) { return !isAbsolutePath(path); }
    static QString tempPath();
};

class QStandardPaths
{
public:
    // writableLocation sends TempLocation to QDir::tempPath and every other value, HomeLocation
    // included, to one folder under LOCALAPPDATA.
    enum StandardLocation { AppLocalDataLocation, AppDataLocation, TempLocation, HomeLocation };
    static QString writableLocation(StandardLocation location);
};
